/*
 * Guards a flag with a mutex and a condition variable, so threads can block until another one
 * raises it.
 */
#include "common/manualresetevent.h"

#include <chrono>

ManualResetEvent::ManualResetEvent(bool initiallySet)
    : m_set(initiallySet)
{
}

void ManualResetEvent::set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
    }
    // Notifying after the lock is dropped lets a woken waiter take the mutex at once.
    m_cond.notify_all();
}

void ManualResetEvent::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

bool ManualResetEvent::isSet() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

void ManualResetEvent::wait() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers spurious wake-ups and an event raised before the wait.
    m_cond.wait(lock, [this] { return m_set; });
}

bool ManualResetEvent::waitFor(int ms) const
{
    if (ms < 0) {
        wait();
        return true;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_set; });
}
