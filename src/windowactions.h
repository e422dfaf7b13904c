#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class PedalSession;
class QLabel;
class QMenu;
class QWidget;
class SlotActions;

// What the window offers beside its rows and their menu's loads: the slot's
// history, backup and restore of the whole pedal, and what the pedal is. Each
// is an entry of every slot's menu and a key of the window.
class WindowActions : public QObject {
    Q_OBJECT
public:
    struct Window {
        QWidget* widget = nullptr; // parent of the dialogs, owner of the keys
        QLabel* versionPicture = nullptr; // its tooltip says what the pedal is
        std::function<int()> slotOfFocus;
        std::function<QString(int)> slotName;
    };

    WindowActions(
        const Window& window, SlotActions* actions, PedalSession* session, QObject* parent = nullptr);

    // The entries below a slot's own in its menu.
    void addTo(QMenu& menu, int slot);
    // The pedal the window has open now (at start and after an update).
    void pedalOpened();
    // The text of "About this pedal" and of the version picture's tooltip.
    QString aboutText() const;
    void showAbout();

private:
    Window m_window;
    SlotActions* m_actions;
    PedalSession* m_session;
};
