#pragma once

#include "common/qzkbaselibusb.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

// Runs the event loop (the decoder's replies arrive queued on this thread)
// until done() holds, the link (when given) is lost or the time is up;
// returns done().
inline bool waitUntil(const std::function<bool()>& done, const QZKBaseLibusb* link, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired() || (link && link->linkLost()))
            loop.quit();
    });
    tick.start(5);
    if (!done())
        loop.exec();
    return done();
}

// Disconnects a lambda that refers to a command's locals when they go.
struct ScopedConnection {
    QMetaObject::Connection connection;
    ~ScopedConnection() { QObject::disconnect(connection); }
};
