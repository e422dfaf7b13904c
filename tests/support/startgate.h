// A gate that lets several threads start together: each arrives, and all go
// once the last one has.
//
// Not std::latch: the MinGW-w64 GCC 12 standard library has no futex on
// Windows and builds the C++20 waits (latch, barrier, semaphores,
// atomic::wait) on a condition variable that it checks without its mutex and
// notifies without it too, so a thread that arrives just before the last can
// sleep for good (a writer of tst_receiveloop, about 1 run in 12 under Wine
// on two busy cores). A mutex and a condition variable with the count checked
// under the lock cannot miss the last arrival.
#pragma once

#include <condition_variable>
#include <mutex>

class StartGate {
public:
    explicit StartGate(int parties)
        : m_left(parties)
    {
    }

    void arriveAndWait()
    {
        std::unique_lock lock(m_mutex);
        if (--m_left <= 0) {
            m_open.notify_all();
            return;
        }
        m_open.wait(lock, [this] { return m_left <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_open;
    int m_left;
};
