#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>

class PreviewDialog;
class QUsbWriteThread;
class QWidget;
class SlotLoadQueue;
class SlotRowInput;

// The window's ways of loading a slot besides its import button: a file
// dropped onto a row, and the row's context menu ("Load with preview…",
// undo, clear). Every load goes through the window's worker, one at a time.
class SlotActions : public QObject {
    Q_OBJECT
public:
    // What the actions need of the window.
    struct Window {
        QWidget* widget = nullptr; // parent of the menu and dialogs
        QWidget* rows = nullptr; // the widget that holds the three rows
        std::function<int(QPoint)> slotAt; // in `rows`' coordinates; 0 outside the rows
        std::function<int()> slotOfFocus;
        std::function<QPoint(int)> menuPlace; // global point under a row
        std::function<QString(int)> slotName; // the slot's full name as shown
        std::function<void(int)> clearSlot;
        std::function<bool()> importRunning; // the import button's run
    };

    SlotActions(const Window& window, QUsbWriteThread* worker, QObject* parent = nullptr);

    SlotLoadQueue* queue() const { return m_queue; }
    // The worker's reports belong to the queue while its run is going.
    bool ownsRun() const;
    void takeReport(int msgType, const QString& path);
    // The import button's run holds the queue.
    void setImportRunning(bool running);

    void load(int slot, const QString& path);
    void showMenu(int slot, const QPoint& globalPos);
    void openPreview(int slot);
    // Opens the dialog over the window and returns at once.
    void openPreview(int slot, const QString& path);

    // The dialog open now, if any.
    PreviewDialog* preview() const;

signals:
    void loadStarted(int slot);
    void loadEnded(int slot, const QString& name, bool loaded);
    void idle();

private:
    bool canDrop() const;
    void restore(int slot, const QString& heldName);

    Window m_window;
    SlotRowInput* m_input;
    SlotLoadQueue* m_queue;
    QPointer<PreviewDialog> m_preview;
};
