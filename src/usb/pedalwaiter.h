#pragma once

#include "common/qzkbaselibusb.h"
#include "usb/pedalwatcher.h"

#include <QDeadlineTimer>
#include <QObject>

class PedalSession;
class QTimer;

// Waits for a pedal that answers. Each arrival the watcher reports is probed
// at once; while a device with the pedal's ids is attached but gives no
// (wanted) answer, it is probed again after FirstRetryMs, then after twice as
// long each time up to MaxRetryMs: a pedal still starting, held by another
// program, refused to this user until the udev rule applies, or in the other
// mode until it restarts. Ends with pedalFound (the probe closed the link
// again, as at start-up) or timedOut.
//
// Lives on the session's thread; every probe blocks it for a handshake.
class PedalWaiter : public QObject {
    Q_OBJECT
public:
    enum class Want {
        AnyMode,
        ApplicationMode,
        UpdateMode,
    };
    static constexpr int FirstRetryMs = 500;
    static constexpr int MaxRetryMs = 4000;

    explicit PedalWaiter(PedalSession* session, QObject* parent = nullptr);
    ~PedalWaiter() override;

    // timeoutMs < 0 waits without limit. False when the bus cannot be watched.
    bool start(Want want = Want::AnyMode, int timeoutMs = -1);
    void stop();
    bool isWaiting() const { return m_waiting; }
    PedalWatcher::Method method() const { return m_watcher.method(); }
    // Why the last probe found no pedal, as the session gives it (none
    // before any; WrongMode, whose openFailure() is None, after a wrong mode).
    PedalError lastError() const { return m_lastError; }

signals:
    // linkResult: PedalSession::UpdateMode or ApplicationMode.
    void pedalFound(int linkResult);
    void timedOut();
    // A device is there but the probe found no usable pedal: the session's error.
    void probeFailed(const PedalError& error);

private slots:
    void onArrived(UsbLocation where);
    void onLeft(UsbLocation where);
    void probeNow();
    void onTimeout();

private:
    bool accepts(int linkResult) const;

    PedalSession* m_session = nullptr;
    PedalWatcher m_watcher;
    QTimer* m_retry = nullptr;
    QTimer* m_limit = nullptr;
    Want m_want = Want::AnyMode;
    int m_retryMs = FirstRetryMs;
    bool m_waiting = false;
    PedalError m_lastError;
};
