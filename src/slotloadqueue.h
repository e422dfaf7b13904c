#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QUsbWriteThread;

// The window's loads besides the import button (a dropped file, the preview,
// undo) go to the worker one at a time, the way the import button's do. A
// request made while a run is going waits; a newer request replaces a waiting
// one, so that stepping quickly through a folder ends on the file the user
// stopped at instead of playing every file in between.
class SlotLoadQueue : public QObject {
    Q_OBJECT
public:
    struct Request {
        int slot = 0; // 1 to 3
        QString path;
    };

    explicit SlotLoadQueue(QUsbWriteThread* worker, QObject* parent = nullptr);

    void load(int slot, const QString& path);
    // While held (the import button's run is going) nothing starts; releasing
    // starts the waiting request, if any.
    void setHeld(bool held);

    // A run of this queue is going (the worker's reports are its own).
    bool running() const { return m_running.has_value(); }
    bool idle() const { return !m_running && !m_waiting; }
    // The worker's report on the queue's own run; the window forwards it.
    void takeReport(int msgType, const QString& path);

signals:
    void started(int slot, const QString& path);
    void loaded(int slot, const QString& path);
    void failed(int slot, const QString& path);
    void becameIdle();

private:
    void startNext();

    QUsbWriteThread* m_worker;
    std::optional<Request> m_running;
    std::optional<Request> m_waiting;
    bool m_held = false;
};
