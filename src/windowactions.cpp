#include "windowactions.h"

#include "actions/backup.h"
#include "actions/restore.h"
#include "actions/slotchangequeue.h"
#include "historydialog.h"
#include "noticebox.h"
#include "pedalinfo.h"
#include "restoredialog.h"
#include "slotactions.h"
#include "usb/datainfo.h"
#include "usb/pedalsession.h"
#include "usb/slot.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QTimer>

WindowActions::WindowActions(
    const Window& window, SlotActions* actions, PedalSession* session, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_actions(actions)
    , m_session(session)
{
    // Ctrl+Z: undo in the slot whose row holds the focus (the last one that did).
    auto* undo = new QShortcut(QKeySequence::Undo, m_window.widget);
    connect(undo, &QShortcut::activated, this, [this] { m_actions->undo(m_window.slotOfFocus()); });
    auto* about = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), m_window.widget);
    connect(about, &QShortcut::activated, this, &WindowActions::showAbout);
    auto* history = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), m_window.widget);
    connect(history, &QShortcut::activated, this, [this] { showHistory(m_window.slotOfFocus()); });
    auto* backup = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), m_window.widget);
    connect(backup, &QShortcut::activated, this, qOverload<>(&WindowActions::backUpAll));
    auto* restore = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), m_window.widget);
    connect(restore, &QShortcut::activated, this, qOverload<>(&WindowActions::restoreFromBackup));

    // Each change's end: the history shows what the slot then holds, the
    // restore counts its loads. The window's own handling comes first (it
    // connected first), so the slot names are up to date here.
    connect(m_actions->queue(), &SlotChangeQueue::finished, this, [this](SlotChange* change) {
        if (m_history && m_history->slot() == change->slot())
            m_history->setPedalName(m_window.slotName(change->slot()));
        if (m_restore && m_restore->running() && change->request().load.action == QLatin1String("restore"))
            m_restore->changeEnded(
                change->slot(), change->outcome(), change->error() ? change->error().userText() : QString());
    });
}

void WindowActions::addTo(QMenu& menu, int slot)
{
    // Run once the menu has closed, not inside its event loop.
    auto later = [this](std::function<void()> run) { QTimer::singleShot(0, this, std::move(run)); };
    QAction* history = menu.addAction(QStringLiteral("History…"));
    history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(history, &QAction::triggered, this,
        [this, later, slot] { later([this, slot] { showHistory(slot); }); });
    menu.addSeparator();
    QAction* backup = menu.addAction(QStringLiteral("Back up all slots…"));
    backup->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    connect(backup, &QAction::triggered, this, [this, later] { later([this] { backUpAll(); }); });
    QAction* restore = menu.addAction(QStringLiteral("Restore from a backup…"));
    restore->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(restore, &QAction::triggered, this, [this, later] { later([this] { restoreFromBackup(); }); });
    menu.addSeparator();
    QAction* about = menu.addAction(QStringLiteral("About this pedal"));
    about->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    connect(
        about, &QAction::triggered, this, [this] { QTimer::singleShot(0, this, &WindowActions::showAbout); });
}

void WindowActions::pedalOpened()
{
    if (m_window.versionPicture)
        m_window.versionPicture->setToolTip(aboutText());
}

QString WindowActions::aboutText() const
{
    if (!m_session || !m_session->isOpen())
        return QStringLiteral("No pedal is open.");
    return PedalInfo::describe(m_session->currentPedal());
}

void WindowActions::showAbout()
{
    NoticeBox::information(m_window.widget, "Notice", aboutText());
}

void WindowActions::showHistory(int slot)
{
    if (slot < 1 || slot > Slot::Count || m_history)
        return;
    auto* dialog = new HistoryDialog(slot, m_window.slotName(slot), DataInfo::getDefautIRName(slot - 1),
        m_actions->record(), m_window.widget);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &HistoryDialog::putBackRequested, this, [this](const SlotChange::Request& request) {
        m_actions->queue()->request(request, SlotChangeQueue::Order::InOrder);
    });
    m_history = dialog;
    dialog->open();
}

bool WindowActions::refuseWhileBusy(const QString& what) const
{
    if (m_actions->queue()->idle())
        return false;
    NoticeBox::warning(m_window.widget, "Notice",
        QStringLiteral("A slot is being loaded: %1 when it has finished.").arg(what));
    return true;
}

void WindowActions::backUpAll()
{
    const QString folder = QFileDialog::getExistingDirectory(
        m_window.widget, QStringLiteral("Choose a folder for the backup"), QDir::homePath());
    if (!folder.isEmpty())
        backUpAll(folder);
}

void WindowActions::backUpAll(const QString& folder)
{
    if (refuseWhileBusy(QStringLiteral("back up")))
        return;
    QStringList names;
    for (int n = 1; n <= Slot::Count; ++n)
        names << m_window.slotName(n);
    const Backup::Result result = Backup::write(folder, m_actions->record(), names);
    const QString where = QDir::toNativeSeparators(folder);
    if (result.error) {
        NoticeBox::warning(m_window.widget, "Notice",
            QStringLiteral("The backup to %1 failed: %2").arg(where, result.error.userText()));
        return;
    }
    QStringList lines { QStringLiteral("Backed up to %1:").arg(where) };
    for (const Backup::Slot& s : result.done) {
        switch (s.state) {
        case Backup::Slot::State::Kept:
            lines << QStringLiteral("slot %1: %2 (%3)").arg(s.slot).arg(s.name, s.file);
            break;
        case Backup::Slot::State::Factory:
            lines << QStringLiteral("slot %1: %2, its factory IR (nothing to keep)").arg(s.slot).arg(s.name);
            break;
        case Backup::Slot::State::Unknown:
            lines << QStringLiteral("slot %1: %2, not in the slot record (not backed up)")
                         .arg(s.slot)
                         .arg(s.name);
            break;
        }
    }
    NoticeBox::information(m_window.widget, "Notice", lines.join(QLatin1Char('\n')));
}

void WindowActions::restoreFromBackup()
{
    const QString folder = QFileDialog::getExistingDirectory(
        m_window.widget, QStringLiteral("Choose a backup folder"), QDir::homePath());
    if (!folder.isEmpty())
        restoreFromBackup(folder);
}

void WindowActions::restoreFromBackup(const QString& folder)
{
    if (m_restore || refuseWhileBusy(QStringLiteral("restore")))
        return;
    // Every file is checked before the pedal is touched.
    const Restore::Plan plan = Restore::check(folder);
    if (plan.error) {
        NoticeBox::warning(m_window.widget, "Notice",
            QStringLiteral("The backup in %1 cannot be restored: %2")
                .arg(QDir::toNativeSeparators(folder), plan.error.userText()));
        return;
    }
    auto* dialog = new RestoreDialog(folder, plan, m_window.slotName, m_window.widget);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &RestoreDialog::loadRequested, this, [this](const SlotChange::Request& request) {
        m_actions->queue()->request(request, SlotChangeQueue::Order::InOrder);
    });
    m_restore = dialog;
    dialog->open();
}

HistoryDialog* WindowActions::history() const
{
    return m_history;
}

RestoreDialog* WindowActions::restore() const
{
    return m_restore;
}
