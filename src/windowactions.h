#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class HistoryDialog;
class PedalSession;
class QLabel;
class RestoreDialog;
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

    // Each opens over the window and returns at once; folder choosers first
    // where the folder is not given.
    void showHistory(int slot);
    void backUpAll();
    void backUpAll(const QString& folder);
    void restoreFromBackup();
    void restoreFromBackup(const QString& folder);

    // The dialogs open now, if any.
    HistoryDialog* history() const;
    RestoreDialog* restore() const;

private:
    // Backup and restore wait for the slot change going on to end: the names
    // and the record would be read or changed under it.
    bool refuseWhileBusy(const QString& what) const;

    Window m_window;
    QPointer<HistoryDialog> m_history;
    QPointer<RestoreDialog> m_restore;
    SlotActions* m_actions;
    PedalSession* m_session;
};
