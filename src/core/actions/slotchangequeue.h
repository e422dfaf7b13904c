#pragma once

#include "actions/slotchange.h"
#include "record/slotrecord.h"

#include <QObject>

#include <deque>
#include <memory>

class PedalSession;

// Runs slot changes one at a time on one session, each written to the record
// by SlotChange. A request either waits its turn behind every earlier one
// (InOrder: a restore, a batch of files) or replaces the newest-wins request
// still waiting (NewestWins: stepping through a folder ends on the file the
// user stopped at instead of playing every file in between).
class SlotChangeQueue : public QObject {
    Q_OBJECT
public:
    enum class Order { InOrder, NewestWins };

    // The record in `folder` (the user's by default).
    explicit SlotChangeQueue(PedalSession* session, const QString& recordFolder = SlotRecord::defaultFolder(),
        QObject* parent = nullptr);
    ~SlotChangeQueue() override;

    void request(const SlotChange::Request& request, Order order = Order::InOrder);
    // While held nothing starts (the window's import button runs its own
    // change); releasing starts the next waiting request, if any.
    void setHeld(bool held);
    // Stops the running change and drops the waiting ones.
    void stop();

    // Given to every change (SlotChange::setAnswerTimeout).
    void setAnswerTimeout(int ms) { m_answerTimeoutMs = ms; }

    SlotChange* current() const { return m_running.get(); }
    bool running() const { return m_running != nullptr; }
    bool runningClear() const { return m_running && m_running->request().clear; }
    bool idle() const { return !m_running && m_waiting.empty(); }
    int waiting() const { return int(m_waiting.size()); }

    // The window's reports, forwarded to the running change.
    void takeImportReport(int msgType);

    SlotRecord& record() { return m_record; }

signals:
    void started(int slot);
    // The change has ended (its outcome and error are final); it is deleted
    // once control is back in the event loop.
    void finished(SlotChange* change);
    void becameIdle();

private:
    struct Waiting {
        SlotChange::Request request;
        Order order;
    };
    void startNext();
    void changeEnded();

    PedalSession* m_session;
    SlotRecord m_record;
    int m_answerTimeoutMs = 3000;
    std::unique_ptr<SlotChange, void (*)(SlotChange*)> m_running { nullptr,
        [](SlotChange* c) { c->deleteLater(); } };
    std::deque<Waiting> m_waiting;
    bool m_held = false;
    bool m_starting = false;
};
