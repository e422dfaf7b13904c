#include "actions/slotchangequeue.h"

SlotChangeQueue::SlotChangeQueue(PedalSession* session, const QString& recordFolder, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_record(recordFolder)
{
}

SlotChangeQueue::~SlotChangeQueue() = default;

void SlotChangeQueue::request(const SlotChange::Request& request, Order order)
{
    if (request.slot < 1 || request.slot > SlotRecord::UserSlots)
        return;
    if (order == Order::NewestWins && !m_waiting.empty() && m_waiting.back().order == Order::NewestWins)
        m_waiting.back() = Waiting { request, order };
    else
        m_waiting.push_back(Waiting { request, order });
    startNext();
}

void SlotChangeQueue::setHeld(bool held)
{
    m_held = held;
    startNext();
}

void SlotChangeQueue::stop()
{
    m_waiting.clear();
    if (m_running)
        m_running->stop();
}

void SlotChangeQueue::takeImportReport(int msgType)
{
    if (m_running)
        m_running->takeImportReport(msgType);
}

void SlotChangeQueue::startNext()
{
    // A change that ends inside start() (or a finished handler that asks
    // for more) comes back here: one loop does the starting.
    if (m_starting)
        return;
    m_starting = true;
    while (!m_held && !m_running && !m_waiting.empty()) {
        const Waiting next = m_waiting.front();
        m_waiting.pop_front();
        m_running.reset(new SlotChange(m_session, &m_record, next.request));
        m_running->setAnswerTimeout(m_answerTimeoutMs);
        connect(m_running.get(), &SlotChange::finished, this, &SlotChangeQueue::changeEnded);
        SlotChange* change = m_running.get();
        change->start();
        // One that ended at once (the record refused it) never started.
        if (m_running.get() == change && change->outcome() == SlotChange::Outcome::Running)
            emit started(next.request.slot);
    }
    m_starting = false;
}

void SlotChangeQueue::changeEnded()
{
    auto* change = qobject_cast<SlotChange*>(sender());
    if (!change || change != m_running.get())
        return;
    // Deleted later: the change is still on the stack that emitted finished.
    SlotChange* ended = m_running.release();
    ended->deleteLater();
    emit finished(ended);
    startNext();
    if (idle())
        emit becameIdle();
}
