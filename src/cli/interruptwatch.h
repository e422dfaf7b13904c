#pragma once

#include <QObject>

class QSocketNotifier;

// Ctrl-C (SIGINT) and SIGTERM for lp07ctl. Outside a run that holds them the
// signals keep whatever handling they had (the default action ends the
// program at once: nothing is half-sent then). While a run holds them (an
// upload, an update, a watch), each signal reaches the run on the event loop as
// interrupted(count), so that it can stop after the frame in flight and
// release the pedal. The handler only writes one byte into a pipe, which is
// async-signal-safe. On Windows the console's Ctrl-C, Ctrl-Break and close
// events stand for the signals (interruptwatch_win.cpp).
class InterruptWatch : public QObject {
    Q_OBJECT
public:
    // The exit status of a program ended by Ctrl-C, as a shell reports it.
    static constexpr int ExitInterrupted = 130;

    // Installs the handlers once; later calls give the same watch.
    static InterruptWatch& instance();

    // While held, signals are delivered as interrupted(); the count starts at
    // zero with each hold. Holds do not nest.
    void hold();
    void release();
    int count() const { return m_count; }

signals:
    void interrupted(int count);

private:
    InterruptWatch();
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
    int m_count = 0;
    bool m_held = false;
};

// Holds the signals for one scope.
class InterruptHold {
public:
    InterruptHold() { InterruptWatch::instance().hold(); }
    ~InterruptHold() { InterruptWatch::instance().release(); }
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;
};
