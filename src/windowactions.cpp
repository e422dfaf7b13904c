#include "windowactions.h"

#include "noticebox.h"
#include "pedalinfo.h"
#include "slotactions.h"
#include "usb/pedalsession.h"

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
}

void WindowActions::addTo(QMenu& menu, int slot)
{
    Q_UNUSED(slot);
    menu.addSeparator();
    // Run once the menu has closed, not inside its event loop.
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
