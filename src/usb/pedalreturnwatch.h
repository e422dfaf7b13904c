#pragma once

#include "common/qzkbaselibusb.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Looks for one pedal until it answers in application mode or the time is
// up, on a thread of its own: a probe of a pedal that does not answer takes
// half a second, which the window's thread must not spend. The probes go
// through a link of the watch's own, so they never share a handle with the
// caller's link.
//
// The pedal is followed by its port: after a firmware update it restarts and
// comes back at a new address, and another pedal on the same bus, in either
// mode, is not it.
class PedalReturnWatch : public QObject {
    Q_OBJECT
public:
    explicit PedalReturnWatch(QObject* parent = nullptr);
    // Stops the thread and waits for it (at most one probe).
    ~PedalReturnWatch() override;

    // Probes at once, then every pollMs, for the pedal plugged into where's
    // port path; a place without one is looked for on its bus at any address
    // (any bus when that is unknown too). Ignored while running.
    void start(const UsbLocation& where, int timeoutMs, int pollMs);
    // Ends the watch without a report.
    void stop();
    bool isRunning() const { return m_running; }

signals:
    // On the watch's own (the caller's) thread; at is where the pedal answered.
    void ended(bool found, const UsbLocation& at);

private slots:
    void finish();

private:
    struct Outcome {
        unsigned runId = 0;
        bool found = false;
        UsbLocation at;
    };

    void run(
        UsbLocation selection, std::chrono::steady_clock::time_point deadline, int pollMs, unsigned runId);

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false; // guarded by m_mutex
    // The run's result, handed over under m_mutex: the queued call that
    // announces it carries nothing, as Qt's hand-over of the call is not one
    // a race checker can see.
    std::optional<Outcome> m_outcome; // guarded by m_mutex
    // The caller's thread only.
    bool m_running = false;
    unsigned m_runId = 0;
};
