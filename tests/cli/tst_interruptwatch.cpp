// Ctrl-C reaching lp07ctl's interrupt watch in-process: on Linux as SIGINT,
// on Windows as the console's Ctrl-C event. While a run holds the watch each
// one arrives on the event loop, counted from one; one that arrives outside a
// hold, or in an earlier hold, is not the run's.
#include "cli/interruptwatch.h"

#include <QSignalSpy>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

// One Ctrl-C as the user makes it.
bool pressCtrlC()
{
#ifdef Q_OS_WIN
    // Every process of the console gets it, this one included.
    return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
#else
    return std::raise(SIGINT) == 0;
#endif
}

bool haveConsole()
{
#ifdef Q_OS_WIN
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
    return true;
#endif
}

} // namespace

class TestInterruptWatch : public QObject {
    Q_OBJECT
private slots:
    void heldInterruptsArriveCounted();
};

void TestInterruptWatch::heldInterruptsArriveCounted()
{
    // Under Wine only a program started in a terminal has a console
    // (tst_interruptwatch_console runs this one in one).
    if (!haveConsole())
        QSKIP("no console to press Ctrl-C in");
    InterruptWatch& watch = InterruptWatch::instance();
    QSignalSpy spy(&watch, &InterruptWatch::interrupted);
    {
        InterruptHold hold;
        QVERIFY(pressCtrlC());
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
        QVERIFY(pressCtrlC());
        QTRY_COMPARE(spy.size(), 2);
        QCOMPARE(spy.at(1).at(0).toInt(), 2);
        QCOMPARE(watch.count(), 2);
    }
    // A new hold counts from one again.
    spy.clear();
    {
        InterruptHold hold;
        QCOMPARE(watch.count(), 0);
        QVERIFY(pressCtrlC());
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
    }
    QTest::qWait(50);
    QCOMPARE(spy.size(), 1);
}

QTEST_GUILESS_MAIN(TestInterruptWatch)
#include "tst_interruptwatch.moc"
