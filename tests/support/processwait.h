// Starts a program for a test, and waits for it through the event loop.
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
#include <QStringList>
#include <QTimer>

namespace processwait {

// Under Wine a start fails now and then on a busy machine ("Process failed to
// start: Internal error", 2 of about 1,800 starts of lp07-mrtool, four tests
// at a time on two cores); such a start is tried again, three times in all.
// A program that cannot start at all still fails the test.
inline void start(QProcess& process, const QString& program, const QStringList& arguments)
{
    for (int attempt = 1;; ++attempt) {
        process.start(program, arguments);
        if (process.waitForStarted(30000) || process.error() != QProcess::FailedToStart || attempt == 3)
            return;
        qWarning(
            "%s did not start (%s), trying again", qPrintable(program), qPrintable(process.errorString()));
    }
}

// True once the process has ended within timeoutMs; false when it is still
// running then, or never started (its exit code would read 0).
inline bool finished(QProcess& process, int timeoutMs = 30000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::stateChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(int(deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (process.error() == QProcess::FailedToStart) {
        qWarning("%s did not start: %s", qPrintable(process.program()), qPrintable(process.errorString()));
        return false;
    }
    return process.state() == QProcess::NotRunning;
}

} // namespace processwait
