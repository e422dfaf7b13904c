// Waits for a program a test started, through the event loop.
//
// Not QProcess::waitForFinished: on Windows it watches the process handle
// itself while Qt's own end notifier waits on the same handle in a thread
// pool, and deletes that notifier as soon as it sees the end. Wine's thread
// pool can still start the notifier's callback after that (it does not look
// again whether the wait was cancelled while the handle was being signalled),
// and the callback then posts an event to a deleted object: an access
// violation in a thread-pool thread, seen in tst_lp07ctlrecord in 1 of 3 runs
// of the Wine tests on two busy cores. Through the event loop the end is seen
// by the notifier alone, as in a program with a window.
#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace processwait {

// True once the process has ended (or failed to start) within timeoutMs.
inline bool finished(QProcess& process, int timeoutMs = 30000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::stateChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(int(deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return process.state() == QProcess::NotRunning;
}

} // namespace processwait
