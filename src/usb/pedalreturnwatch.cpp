#include "usb/pedalreturnwatch.h"

#include "common/logcategories.h"
#include "usb/pedallink.h"

#include <QMetaObject>

PedalReturnWatch::PedalReturnWatch(QObject* parent)
    : QObject(parent)
{
}

PedalReturnWatch::~PedalReturnWatch()
{
    stop();
}

void PedalReturnWatch::start(const UsbLocation& where, int timeoutMs, int pollMs)
{
    if (m_running)
        return;
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (m_thread.joinable())
        m_thread.join();
    UsbLocation selection = where;
    // The address goes stale when the pedal restarts, so without a port path only the bus is kept:
    // bus 1, address 7 becomes bus 1, any address.
    if (selection.portCount == 0)
        selection.address = -1;
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
        m_outcome.reset();
    }
    m_running = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    m_thread = std::thread(&PedalReturnWatch::run, this, selection, deadline, pollMs, ++m_runId);
}

void PedalReturnWatch::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
}

void PedalReturnWatch::run(
    UsbLocation selection, std::chrono::steady_clock::time_point deadline, int pollMs, unsigned runId)
{
    const std::unique_ptr<QZKBaseLibusb> link = PedalLink::create();
    link->selectDevice(selection);
    bool found = false;
    UsbLocation at;
    LinkResult result = LinkNoPedal;
    for (;;) {
        result = PedalLink::open(*link);
        at = link->openedDevice();
        link->Close();
        if (result == LinkApplicationMode) {
            found = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            qCWarning(lcUpdate, "the pedal did not come back in application mode in time (last probe: %s)",
                result == LinkUpdateMode ? "still in update mode" : "no pedal");
            break;
        }
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(pollMs), [this] { return m_stop; }))
            return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_outcome = Outcome { runId, found, at };
    }
    // Queued to the caller's thread; dropped with this object if it goes first.
    QMetaObject::invokeMethod(this, "finish", Qt::QueuedConnection);
}

void PedalReturnWatch::finish()
{
    Outcome outcome;
    {
        std::lock_guard lock(m_mutex);
        // A call of a run that was stopped meanwhile, or one whose result an
        // earlier call already took.
        if (!m_outcome)
            return;
        outcome = *m_outcome;
        m_outcome.reset();
    }
    // stop() can join a run that had already queued this call; m_running is then false and nothing
    // is reported.
    if (!m_running || outcome.runId != m_runId)
        return;
    if (m_thread.joinable())
        m_thread.join();
    // Cleared before the signal so that a slot may call start() again.
    m_running = false;
    emit ended(outcome.found, outcome.at);
}
