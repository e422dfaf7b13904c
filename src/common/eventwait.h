#pragma once

#include "common/qzkbaselibusb.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

// Runs the event loop (the decoder's replies arrive queued on this thread)
// until done() holds, the link (when given) is lost or the time is up;
// returns done().
//
// done() is looked at each time the loop has handled what came and is about
// to sleep, so the wait ends with the event that ends it, not on a tick. The
// time limit is one timer. A lost link is followed by the receive thread's
// queued report; the slow tick only covers a flag raised without one.
inline bool waitUntil(const std::function<bool()>& done, const QZKBaseLibusb* link, int timeoutMs)
{
    constexpr int LinkGuardMs = 100;
    if (done())
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    auto check = [&] {
        if (done() || deadline.hasExpired() || (link && link->linkLost()))
            loop.quit();
    };
    QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(timeoutMs);
    QTimer guard;
    if (link) {
        QObject::connect(&guard, &QTimer::timeout, &loop, check);
        guard.start(LinkGuardMs);
    }
    loop.exec();
    return done();
}

// Disconnects a lambda that refers to a command's locals when they go.
struct ScopedConnection {
    QMetaObject::Connection connection;
    ~ScopedConnection() { QObject::disconnect(connection); }
};
