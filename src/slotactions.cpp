#include "slotactions.h"

#include "common/appfiles.h"
#include "previewdialog.h"
#include "slotloadqueue.h"
#include "slotrowinput.h"
#include "usb/irname.h"

#include <QFileDialog>
#include <QMenu>
#include <QSettings>

SlotActions::SlotActions(const Window& window, QUsbWriteThread* worker, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_input(new SlotRowInput(window.rows, window.slotAt, window.slotOfFocus, [this] { return canDrop(); }))
    , m_queue(new SlotLoadQueue(worker, this))
{
    connect(m_input, &SlotRowInput::fileDropped, this, &SlotActions::load);
    connect(m_input, &SlotRowInput::menuRequested, this, &SlotActions::showMenu);
    connect(m_queue, &SlotLoadQueue::started, this, [this](int slot) { emit loadStarted(slot); });
    connect(m_queue, &SlotLoadQueue::loaded, this,
        [this](int slot, const QString& path) { emit loadEnded(slot, irNameFromPath(path), true); });
    connect(m_queue, &SlotLoadQueue::failed, this, [this](int slot) { emit loadEnded(slot, QString(), false); });
    connect(m_queue, &SlotLoadQueue::becameIdle, this, &SlotActions::idle);
}

bool SlotActions::ownsRun() const
{
    return m_queue->running();
}

void SlotActions::takeReport(int msgType, const QString& path)
{
    m_queue->takeReport(msgType, path);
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

void SlotActions::load(int slot, const QString& path)
{
    m_queue->load(slot, path);
}

void SlotActions::showMenu(int slot, const QPoint& globalPos)
{
    if (slot < 1 || slot > 3)
        return;
    QMenu menu(m_window.widget);
    menu.setObjectName("slotMenu");
    QAction* preview = menu.addAction(QStringLiteral("Load with preview…"));
    QAction* undo = menu.addAction(QStringLiteral("Undo"));
    undo->setEnabled(false);
    QAction* clear = menu.addAction(QStringLiteral("Clear slot"));
    const QPoint at = globalPos.isNull() ? m_window.menuPlace(slot) : globalPos;
    QAction* chosen = menu.exec(at);
    if (chosen == preview)
        openPreview(slot);
    else if (chosen == clear)
        m_window.clearSlot(slot);
}

void SlotActions::openPreview(int slot)
{
    QSettings settings(AppFiles::settingsFile(), QSettings::IniFormat);
    const QString last = settings.value(AppFiles::LastFilePathKey).toString();
    const QString path
        = QFileDialog::getOpenFileName(m_window.widget, "Choose an IR to preview", last, "Files (*.Wav *.Gir)");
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
    const QString heldName = m_window.slotName(slot);
    auto* dialog = new PreviewDialog(slot, heldName, path, m_window.widget);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &PreviewDialog::loadRequested, this, &SlotActions::load);
    connect(dialog, &PreviewDialog::restoreRequested, this, [this, heldName](int n) { restore(n, heldName); });
    m_preview = dialog;
    // Window-modal and not waited for: the worker's reports keep coming
    // while the user browses.
    dialog->open();
}

void SlotActions::restore(int slot, const QString& heldName)
{
    Q_UNUSED(slot);
    Q_UNUSED(heldName);
}

PreviewDialog* SlotActions::preview() const
{
    return m_preview;
}
