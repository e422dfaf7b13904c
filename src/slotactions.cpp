#include "slotactions.h"

#include "actions/irreading.h"
#include "actions/slotchangequeue.h"
#include "common/appfiles.h"
#include "common/logcategories.h"
#include "inspect/irinspection.h"
#include "noticebox.h"
#include "previewdialog.h"
#include "slotrowinput.h"
#include "usb/datainfo.h"
#include "usb/slot.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

SlotActions::SlotActions(const Window& window, PedalSession* session, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_session(session)
    , m_input(new SlotRowInput(window.rows, window.slotAt, window.slotOfFocus, [this] { return canDrop(); }))
    , m_queue(new SlotChangeQueue(session, SlotRecord::defaultFolder(), this))
{
    // A clear waits for the pedal's answer or its loss, as the window's
    // delete flow always has.
    m_queue->setAnswerTimeout(0);
    connect(m_input, &SlotRowInput::fileDropped, this, [this](int slot, const QString& path) {
        loadFile(slot, path, QStringLiteral("drop"), IrPrepOptions());
    });
    connect(m_input, &SlotRowInput::menuRequested, this, &SlotActions::showMenu);
    connect(m_input, &SlotRowInput::dropHover, this, &SlotActions::dropHover);
    connect(m_queue, &SlotChangeQueue::started, this, &SlotActions::loadStarted);
    connect(m_queue, &SlotChangeQueue::finished, this, &SlotActions::changeEnded);
    connect(m_queue, &SlotChangeQueue::becameIdle, this, &SlotActions::idle);
}

SlotRecord& SlotActions::record() const
{
    return m_queue->record();
}

void SlotActions::changeEnded(SlotChange* change)
{
    const int slot = change->slot();
    const SlotChange::Request& request = change->request();
    switch (change->outcome()) {
    case SlotChange::Outcome::Done:
        emit loadEnded(slot, request.clear ? QString() : request.load.name, true);
        return;
    case SlotChange::Outcome::NotStarted:
        // Nothing was sent: the notice says so, the slot shows what it held.
        notice(QStringLiteral("The slot record cannot be written, so slot %1 was left as it is.").arg(slot),
            change->error());
        emit loadEnded(slot, QString(), true);
        return;
    case SlotChange::Outcome::Unknown:
        // The last packet went out and its answer never came: the pedal may
        // hold it, and the record keeps it pending until the pedal is seen
        // again. A lost pedal has its own notice.
        qCWarning(lcImport, "%s", qUtf8Printable(change->unknownNote()));
        if (change->error().kind() != PedalError::Kind::PedalLost)
            notice(request.clear
                    ? QStringLiteral("Slot %1 may have been cleared: the pedal did not confirm it.").arg(slot)
                    : QStringLiteral("Slot %1 may hold %2 now: the pedal did not confirm the load.")
                          .arg(slot)
                          .arg(request.load.name));
        emit loadEnded(slot, QString(), true);
        return;
    case SlotChange::Outcome::Failed:
    case SlotChange::Outcome::Running:
        qCWarning(lcImport, "%s", qUtf8Printable(change->error().logLine()));
        // A lost pedal has its own notice, a restore its summary; any other
        // failure says what failed and why, in the box's own text.
        if (change->error().kind() == PedalError::Kind::PedalLost) {
            emit loadEnded(slot, QString(), false);
            return;
        }
        if (request.load.action != QLatin1String("restore")) {
            // The error carries the change as its context: said once, in front.
            QString reason = change->error().userText();
            if (const QString context = change->what() + QStringLiteral(": "); reason.startsWith(context))
                reason = reason.mid(context.size());
            notice(QStringLiteral("The %1 failed: %2").arg(change->what(), reason));
        }
        emit loadEnded(slot, QString(), true);
        return;
    }
}

// A clear is left out because its answer comes through takeClear(), not through the worker's
// import reports.
bool SlotActions::ownsRun() const
{
    return m_queue->running() && !m_queue->runningClear();
}

void SlotActions::takeReport(int msgType)
{
    m_queue->takeImportReport(msgType);
}

void SlotActions::setImportRunning(bool running)
{
    m_queue->setHeld(running);
}

// A drop is refused while anything is being loaded: the refusal shows at
// once on the pointer, where a drop that waited would land unseen later.
bool SlotActions::canDrop() const
{
    return m_queue->idle() && !m_window.importRunning();
}

std::optional<SlotRecordEntry> SlotActions::held(int slot) const
{
    return m_queue->record().view(slot, m_window.slotName(slot), DataInfo::getDefautIRName(slot - 1)).held;
}

// What undo puts back; where the record's history of the slot begins, its
// factory IR (a clear).
std::optional<SlotRecordEntry> SlotActions::undoable(int slot) const
{
    return m_queue->record().view(slot, m_window.slotName(slot), DataInfo::getDefautIRName(slot - 1)).before;
}

QString SlotActions::tooltip(int slot, const QString& name) const
{
    const std::optional<SlotRecordEntry> entry = held(slot);
    // The caller's name can differ from the one held() looked up; the source is shown only when it
    // belongs to the name in the tooltip.
    if (!entry || !entry->isLoad() || entry->name != name)
        return name;
    // One arg() call with all three strings fills them in a single pass, so a "%2" inside a file
    // name stays as it is.
    return QStringLiteral("%1\nSource: %2\nLoaded: %3")
        .arg(name, QDir::toNativeSeparators(entry->source),
            QLocale::system().toString(entry->time.toLocalTime(), QLocale::ShortFormat));
}

SlotChange* SlotActions::startButtonChange(SlotChange* change)
{
    change->setAnswerTimeout(0);
    connect(change, &SlotChange::finished, change, &QObject::deleteLater);
    change->start();
    switch (change->outcome()) {
    case SlotChange::Outcome::NotStarted:
        qCWarning(lcImport, "%s", qUtf8Printable(change->error().logLine()));
        notice(QStringLiteral("The slot record cannot be written, so slot %1 was left as it is.")
                   .arg(change->slot()),
            change->error());
        return nullptr;
    case SlotChange::Outcome::Failed:
        // Refused before anything went out: the session's clear while a load
        // runs. A lost pedal has its own notice.
        qCWarning(lcImport, "%s", qUtf8Printable(change->error().logLine()));
        if (change->error().kind() != PedalError::Kind::PedalLost)
            notice(QStringLiteral("Slot %1 was left as it is: %2.")
                       .arg(change->slot())
                       .arg(change->error().userText()));
        return nullptr;
    default:
        return change;
    }
}

bool SlotActions::beginButtonImport(int slot, const QString& path)
{
    m_buttonImport.clear();
    // Read once: the words the record keeps are the words sent.
    const IrReading reading = IrReading::read(path, QStringLiteral("import"));
    m_buttonRefusal = reading.error;
    if (!reading.ok()) {
        qCWarning(lcImport, "%s refused: %s", qUtf8Printable(path), qUtf8Printable(reading.error.userText()));
        return true;
    }
    SlotChange::Request request = SlotChange::loadRequest(slot, reading.load);
    request.heldName = m_window.slotName(slot);
    m_buttonImport = startButtonChange(new SlotChange(m_session, &m_queue->record(), request, this));
    return m_buttonImport != nullptr;
}

bool SlotActions::buttonImportStarted() const
{
    return m_buttonImport && m_buttonImport->isRunning();
}

void SlotActions::endButtonImport(int msgType)
{
    if (m_buttonImport)
        m_buttonImport->takeImportReport(msgType);
}

bool SlotActions::buttonClear(int slot)
{
    if (slot < 1 || slot > Slot::Count)
        return false;
    SlotChange::Request request = SlotChange::clearRequest(slot, QStringLiteral("clear"));
    request.heldName = m_window.slotName(slot);
    return startButtonChange(new SlotChange(m_session, &m_queue->record(), request, this)) != nullptr;
}

void SlotActions::notice(const QString& text, const PedalError& error) const
{
    NoticeBox::warning(m_window.widget, "Notice", text, error.userText());
}

void SlotActions::loadFile(int slot, const QString& path, const QString& action, const IrPrepOptions& options)
{
    const IrReading reading = IrReading::read(path, action, options);
    if (!reading.ok()) {
        qCWarning(lcImport, "%s refused: %s", qUtf8Printable(path), qUtf8Printable(reading.error.userText()));
        notice(NoticeBox::refusedFileText(path, reading.error.userText()));
        return;
    }
    SlotChange::Request request = SlotChange::loadRequest(slot, reading.load);
    request.heldName = m_window.slotName(slot);
    m_queue->request(request, SlotChangeQueue::Order::NewestWins);
}

void SlotActions::putBack(int slot, const std::optional<SlotRecordEntry>& entry, const QString& action)
{
    PedalResult<SlotChange::Request> request = SlotChange::clearRequest(slot, action);
    if (entry) {
        request = SlotChange::putBackRequest(m_queue->record(), *entry, action);
        if (!request) {
            qCWarning(lcImport, "%s",
                qUtf8Printable(request.error()
                                   .withContext(QStringLiteral("cannot put back %1").arg(entry->name))
                                   .logLine()));
            notice(QStringLiteral("The kept copy of %1 cannot be read, so slot %2 was left as it is.")
                       .arg(entry->name)
                       .arg(slot));
            return;
        }
    }
    request->heldName = m_window.slotName(slot);
    m_queue->request(*request, SlotChangeQueue::Order::NewestWins);
}

// An undo is recorded as a new load, so a second one reverses it: after A then B, the first puts
// back A and the next B.
void SlotActions::undo(int slot)
{
    const std::optional<SlotRecordEntry> previous = undoable(slot);
    if (previous)
        putBack(slot, previous, QStringLiteral("undo"));
}

void SlotActions::clear(int slot)
{
    putBack(slot, std::nullopt, QStringLiteral("clear"));
}

void SlotActions::showMenu(int slot, const QPoint& globalPos)
{
    if (slot < 1 || slot > Slot::Count)
        return;
    QMenu menu(m_window.widget);
    menu.setObjectName("slotMenu");
    QAction* preview = menu.addAction(QStringLiteral("Load with preview…"));
    const std::optional<SlotRecordEntry> previous = undoable(slot);
    QAction* undoAction = menu.addAction(
        previous ? QStringLiteral("Undo (put back %1)").arg(previous->name) : QStringLiteral("Undo"));
    undoAction->setEnabled(previous.has_value());
    QAction* clearAction = menu.addAction(QStringLiteral("Clear slot"));
    if (m_window.extendMenu)
        m_window.extendMenu(menu, slot);
    const QPoint at = globalPos.isNull() ? m_window.menuPlace(slot) : globalPos;
    QAction* chosen = menu.exec(at);
    if (chosen == preview)
        openPreview(slot);
    else if (chosen == undoAction)
        undo(slot);
    else if (chosen == clearAction)
        clear(slot);
}

void SlotActions::openPreview(int slot)
{
    QSettings settings(AppFiles::settingsFile(), QSettings::IniFormat);
    const QString last = settings.value(AppFiles::LastFilePathKey).toString();
    const QString path = QFileDialog::getOpenFileName(
        m_window.widget, "Choose an IR to preview", last, "Files (*.Wav *.Gir)");
    if (path.isEmpty())
        return;
    settings.setValue(AppFiles::LastFilePathKey, path);
    settings.sync();
    openPreview(slot, path);
}

void SlotActions::openPreview(int slot, const QString& path)
{
    if (m_preview)
        return;
    const QString name = m_window.slotName(slot);
    // What Cancel puts back; a slot the record does not know cannot be.
    const SlotRecord::SlotView view = m_queue->record().view(slot, name, DataInfo::getDefautIRName(slot - 1));
    const std::optional<SlotRecordEntry> before = view.held;
    const bool known = view.known();

    auto* dialog = new PreviewDialog(slot, name, path, m_window.widget);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (before && before->isLoad()) {
        IrInspection current;
        if (PedalResult<std::vector<unsigned int>> kept = m_queue->record().words(*before)) {
            current.words = std::move(*kept);
            dialog->setCurrent(current.sentSamples(), before->name);
        }
    }
    dialog->setCanPutBack(known);
    // The dialog says what the pedal holds after each step: the window's
    // name, updated before this (it connected first).
    connect(this, &SlotActions::loadEnded, dialog, [this, dialog](int n) {
        if (n == dialog->slot())
            dialog->setOnPedal(m_window.slotName(n));
    });
    connect(dialog, &PreviewDialog::loadRequested, this, [this, dialog](int n, const QString& file) {
        loadFile(n, file, QStringLiteral("preview"), dialog->options());
    });
    connect(dialog, &PreviewDialog::restoreRequested, this, [this, before, known, name](int n) {
        if (known)
            putBack(n, before, QStringLiteral("preview cancelled"));
        else
            notice(QStringLiteral("%1 is not in the slot record, so it cannot be put back.").arg(name));
    });
    m_preview = dialog;
    // Window-modal and not waited for: the worker's reports keep coming
    // while the user browses.
    dialog->open();
}

PreviewDialog* SlotActions::preview() const
{
    return m_preview;
}
