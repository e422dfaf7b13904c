#include "slotactions.h"

#include "common/appfiles.h"
#include "common/logcategories.h"
#include "inspect/irinspection.h"
#include "irprep/irpreparer.h"
#include "noticebox.h"
#include "previewdialog.h"
#include "slotloadqueue.h"
#include "slotrowinput.h"
#include "usb/datainfo.h"
#include "usb/irname.h"
#include "usb/slot.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

SlotActions::SlotActions(const Window& window, QUsbWriteThread* worker, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_input(new SlotRowInput(window.rows, window.slotAt, window.slotOfFocus, [this] { return canDrop(); }))
    , m_queue(new SlotLoadQueue(worker, window.sendClear, this))
{
    connect(m_input, &SlotRowInput::fileDropped, this, [this](int slot, const QString& path) {
        loadFile(slot, path, QStringLiteral("drop"), IrPrepOptions());
    });
    connect(m_input, &SlotRowInput::menuRequested, this, &SlotActions::showMenu);
    connect(m_input, &SlotRowInput::dropHover, this, &SlotActions::dropHover);
    connect(m_queue, &SlotLoadQueue::started, this, &SlotActions::loadStarted);
    connect(m_queue, &SlotLoadQueue::loaded, this,
        [this](int slot, const QString& name) { emit loadEnded(slot, name, true); });
    connect(m_queue, &SlotLoadQueue::failed, this, [this](int slot, const QString& message) {
        if (message.isEmpty()) {
            emit loadEnded(slot, QString(), false);
            return;
        }
        // Nothing was sent: the notice says so, the slot shows what it held.
        notice(message);
        emit loadEnded(slot, QString(), true);
    });
    connect(m_queue, &SlotLoadQueue::becameIdle, this, &SlotActions::idle);
}

bool SlotActions::ownsRun() const
{
    return m_queue->running() && !m_queue->runningClear();
}

void SlotActions::takeReport(int msgType)
{
    m_queue->takeReport(msgType);
}

bool SlotActions::takeClear(int slot)
{
    if (!m_queue->runningClear())
        return false;
    m_queue->clearConfirmed(slot);
    return true;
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
    const QString name = m_window.slotName(slot);
    SlotRecord& record = m_queue->record();
    if (record.changedElsewhere(slot, name, DataInfo::getDefautIRName(slot - 1)))
        return std::nullopt;
    return record.newest(slot, name);
}

std::optional<SlotRecordEntry> SlotActions::undoable(int slot) const
{
    const QString name = m_window.slotName(slot);
    SlotRecord& record = m_queue->record();
    if (record.changedElsewhere(slot, name, DataInfo::getDefautIRName(slot - 1)))
        return std::nullopt;
    return record.previous(slot, name);
}

QString SlotActions::tooltip(int slot, const QString& name) const
{
    const std::optional<SlotRecordEntry> entry = held(slot);
    if (!entry || !entry->isLoad() || entry->name != name)
        return name;
    return QStringLiteral("%1\nSource: %2\nLoaded: %3")
        .arg(name, QDir::toNativeSeparators(entry->source),
            QLocale::system().toString(entry->time.toLocalTime(), QLocale::ShortFormat));
}

bool SlotActions::beginButtonImport(int slot, const QString& path)
{
    m_buttonImport.reset();
    const PreparedIr ir = IrPreparer::prepare(IrSource::load(path.toStdString()), IrPrepOptions());
    // A file the conversion refuses fails in the worker as it always has.
    if (!ir.ok)
        return true;
    SlotRecord::Load load;
    load.action = QStringLiteral("import");
    load.source = QFileInfo(path).absoluteFilePath();
    load.sourceSha256 = SlotRecord::fileSha256(path);
    load.name = QString::fromUtf8(irNameBytes(irNameFromPath(path), DataInfo::IrNameSize));
    load.words = ir.words;
    load.words.resize(SlotRecord::Words, 0);
    QString error;
    m_buttonImport = m_queue->record().beginLoad(slot, load, &error);
    if (m_buttonImport)
        return true;
    qCWarning(lcImport, "slot %d left as it is: the slot record cannot be written: %s", slot,
        qUtf8Printable(error));
    notice(QStringLiteral("The slot record cannot be written, so slot %1 was left as it is.").arg(slot));
    return false;
}

void SlotActions::endButtonImport(bool done)
{
    if (!m_buttonImport)
        return;
    if (done)
        m_queue->record().confirm(*m_buttonImport, nullptr);
    else
        m_queue->record().withdraw(*m_buttonImport, nullptr);
    m_buttonImport.reset();
}

bool SlotActions::beginButtonClear(int slot)
{
    if (slot < 1 || slot > Slot::Count)
        return false;
    QString error;
    m_buttonClear[slot - 1] = m_queue->record().beginClear(
        slot, QStringLiteral("clear"), DataInfo::getDefautIRName(slot - 1), &error);
    if (m_buttonClear[slot - 1])
        return true;
    qCWarning(lcImport, "slot %d left as it is: the slot record cannot be written: %s", slot,
        qUtf8Printable(error));
    notice(QStringLiteral("The slot record cannot be written, so slot %1 was left as it is.").arg(slot));
    return false;
}

void SlotActions::endButtonClear(int slot)
{
    if (slot < 1 || slot > 3 || !m_buttonClear[slot - 1])
        return;
    m_queue->record().confirm(*m_buttonClear[slot - 1], nullptr);
    m_buttonClear[slot - 1].reset();
}

void SlotActions::notice(const QString& text) const
{
    NoticeBox::warning(m_window.widget, "Notice", text);
}

void SlotActions::loadFile(int slot, const QString& path, const QString& action, const IrPrepOptions& options)
{
    const PreparedIr ir = IrPreparer::prepare(IrSource::load(path.toStdString()), options);
    if (!ir.ok) {
        qCWarning(lcImport, "%s refused: %s", qUtf8Printable(path), ir.refusal.c_str());
        notice(QStringLiteral("The pedal cannot take this file."));
        return;
    }
    SlotLoadQueue::Request request;
    request.slot = slot;
    request.load.action = action;
    request.load.source = QFileInfo(path).absoluteFilePath();
    request.load.sourceSha256 = SlotRecord::fileSha256(path);
    // The name as the pedal will keep it: the worker sends at most the field's bytes.
    request.load.name = QString::fromUtf8(irNameBytes(irNameFromPath(path), DataInfo::IrNameSize));
    request.load.options = QString::fromStdString(options.toString());
    request.load.words = ir.words;
    request.load.words.resize(SlotRecord::Words, 0);
    m_queue->request(request);
}

void SlotActions::putBack(int slot, const std::optional<SlotRecordEntry>& entry, const QString& action)
{
    SlotLoadQueue::Request request;
    request.slot = slot;
    request.load.action = action;
    if (!entry || !entry->isLoad()) {
        request.clear = true;
        m_queue->request(request);
        return;
    }
    QString error;
    if (!m_queue->record().words(*entry, request.load.words, &error)) {
        qCWarning(lcImport, "cannot put back %s: %s", qUtf8Printable(entry->name), qUtf8Printable(error));
        notice(QStringLiteral("The kept copy of %1 cannot be read, so slot %2 was left as it is.")
                   .arg(entry->name)
                   .arg(slot));
        return;
    }
    request.load.source = entry->source;
    request.load.sourceSha256 = entry->sourceSha256;
    request.load.options = entry->options;
    request.load.name = entry->name;
    m_queue->request(request);
}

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
    const std::optional<SlotRecordEntry> before = held(slot);
    const bool known = before.has_value() || name == DataInfo::getDefautIRName(slot - 1);

    auto* dialog = new PreviewDialog(slot, name, path, m_window.widget);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (before && before->isLoad()) {
        IrInspection current;
        if (m_queue->record().words(*before, current.words, nullptr))
            dialog->setCurrent(current.sentSamples(), before->name);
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
