#pragma once

#include <condition_variable>
#include <mutex>

// An event that stays raised until it is lowered again: every waiter passes
// while it is raised, not just the first one.
class ManualResetEvent {
public:
    explicit ManualResetEvent(bool initiallySet = false);

    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void set();
    void reset();
    bool isSet() const;
    void wait() const;
    // True when the event was raised within ms milliseconds (ms < 0 waits without limit).
    bool waitFor(int ms) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    bool m_set;
};
