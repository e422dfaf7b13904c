#include "common/qutilthread.h"

QUtilThread::QUtilThread() = default;

QUtilThread::~QUtilThread()
{
    stop();
}

bool QUtilThread::start()
{
    stop();
    m_stopEvent.reset();
    m_thread = std::make_unique<std::thread>([this] { ThreadProc(this); });
    return true;
}

bool QUtilThread::stop()
{
    m_stopEvent.set();
    join();
    m_thread.reset();
    return true;
}

bool QUtilThread::join()
{
    if (!m_thread || !m_thread->joinable())
        return true;
    // A body that stops its own thread cannot wait for itself; let the thread finish on its own.
    if (isOwnThread())
        m_thread->detach();
    else
        m_thread->join();
    return true;
}

bool QUtilThread::isStoped()
{
    return m_stopEvent.isSet();
}

unsigned int QUtilThread::ThreadProc(void* param)
{
    auto* self = static_cast<QUtilThread*>(param);
    if (self) {
        self->m_bodyThread = std::this_thread::get_id();
        self->OnExecute();
        self->m_bodyThread = std::thread::id();
    }
    return 0;
}
