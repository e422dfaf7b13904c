#pragma once

#include "common/manualresetevent.h"

#include <atomic>
#include <memory>
#include <thread>

// One native thread running the derived class's OnExecute(). Not a Qt thread:
// signals emitted from the body reach Qt objects through queued delivery.
// stop() does not end the body; a derived class raises its own stop flag first.
class QUtilThread {
public:
    QUtilThread();
    virtual ~QUtilThread();

    QUtilThread(const QUtilThread&) = delete;
    QUtilThread& operator=(const QUtilThread&) = delete;

    bool start();
    bool stop();
    bool join();
    bool isStoped();
    // True when called from inside OnExecute() of this object.
    bool isOwnThread() const { return m_bodyThread.load() == std::this_thread::get_id(); }

    static unsigned int ThreadProc(void* param);

    virtual void OnExecute() = 0;

protected:
    ManualResetEvent m_stopEvent;
    std::unique_ptr<std::thread> m_thread;

private:
    std::atomic<std::thread::id> m_bodyThread {};
};
