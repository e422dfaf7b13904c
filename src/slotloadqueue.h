#pragma once

#include "record/slotrecord.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QUsbWriteThread;

// The window's changes of a slot besides its two buttons (a dropped file, the
// preview, undo, the menu's clear) go to the pedal one at a time, the way the
// import button's do, and each is written to the slot record around it: the
// entry before the pedal is touched, its confirmation after the pedal's. A
// request made while a run is going waits; a newer request replaces a waiting
// one, so that stepping quickly through a folder ends on the file the user
// stopped at instead of playing every file in between.
class SlotLoadQueue : public QObject {
    Q_OBJECT
public:
    struct Request {
        int slot = 0; // 1 to 3
        bool clear = false; // give the slot back its factory IR
        SlotRecord::Load load; // what a load sends and records
    };

    // sendClear asks the pedal to clear a slot; the window reports the
    // pedal's answer through clearConfirmed().
    SlotLoadQueue(QUsbWriteThread* worker, std::function<void(int)> sendClear, QObject* parent = nullptr);

    void request(const Request& request);
    // While held (the import button's run is going) nothing starts; releasing
    // starts the waiting request, if any.
    void setHeld(bool held);

    // A run of this queue is going (the worker's reports are its own).
    bool running() const { return m_running.has_value(); }
    bool runningClear() const { return m_running && m_running->request.clear; }
    bool idle() const { return !m_running && !m_waiting; }
    // The worker's report on the queue's own run; the window forwards it.
    void takeReport(int msgType);
    void clearConfirmed(int slot);

    SlotRecord& record() { return m_record; }

signals:
    void started(int slot);
    void loaded(int slot, const QString& name);
    // message: for the user, empty when the window's own notice says it.
    void failed(int slot, const QString& message);
    void becameIdle();

private:
    struct Run {
        Request request;
        SlotRecordEntry entry;
    };
    void startNext();
    void finish(bool done);

    QUsbWriteThread* m_worker;
    std::function<void(int)> m_sendClear;
    SlotRecord m_record;
    std::optional<Run> m_running;
    std::optional<Request> m_waiting;
    bool m_held = false;
};
