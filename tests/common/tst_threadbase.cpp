// The manual-reset event and the thread wrapper the workers run on.
#include "common/manualresetevent.h"
#include "common/qutilthread.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A body that runs until told to finish, like the workers' bodies.
class LoopThread : public QUtilThread {
public:
    ~LoopThread() override
    {
        // The order matters: stop() blocks until the body returns, and the body loops until finish
        // is set. Doing this here, not in a base destructor, keeps the override and the fields
        // below alive while the body still uses them.
        finish = true;
        stop();
    }
    void OnExecute() override
    {
        ++runs;
        // Raised after the count, so a test that has waited for it sees runs at 1 or more. Nothing
        // lowers it again between runs.
        started.set();
        while (!finish)
            std::this_thread::sleep_for(1ms);
        ended = true;
    }
    std::atomic<bool> finish { false };
    std::atomic<bool> ended { false };
    std::atomic<int> runs { 0 };
    ManualResetEvent started;
};

} // namespace

class TestThreadBase : public QObject {
    Q_OBJECT
private slots:
    void eventStaysRaisedUntilLowered();
    void eventWakesEveryWaiter();
    void eventWaitForTimesOut();
    void stopWithoutStart();
    void startRunsBodyOnOtherThread();
    void secondStartWaitsForFirstRun();
    void stopBlocksUntilBodyReturns();
    void bodyThatEndedByItselfIsJoinedAtOnce();
};

void TestThreadBase::eventStaysRaisedUntilLowered()
{
    ManualResetEvent event;
    QVERIFY(!event.isSet());
    QVERIFY(!event.waitFor(0));
    event.set();
    QVERIFY(event.isSet());
    // Manual reset: waiting does not consume the event.
    event.wait();
    QVERIFY(event.waitFor(0));
    QVERIFY(event.isSet());
    event.reset();
    QVERIFY(!event.isSet());
}

void TestThreadBase::eventWakesEveryWaiter()
{
    ManualResetEvent event;
    std::atomic<int> woken { 0 };
    std::thread a([&] {
        event.wait();
        ++woken;
    });
    std::thread b([&] {
        if (event.waitFor(5000))
            ++woken;
    });
    // Gives both threads time to block. A thread that starts late still passes, because the event
    // stays raised after set().
    std::this_thread::sleep_for(20ms);
    QCOMPARE(woken.load(), 0);
    event.set();
    a.join();
    b.join();
    QCOMPARE(woken.load(), 2);
}

void TestThreadBase::eventWaitForTimesOut()
{
    ManualResetEvent event;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!event.waitFor(50));
    // The 5 ms of slack allows for timer rounding.
    QVERIFY(timer.elapsed() >= 45);
}

void TestThreadBase::stopWithoutStart()
{
    LoopThread t;
    // isStoped() is false even though nothing runs: it turns true through stop(), not through
    // being idle.
    QVERIFY(!t.isStoped());
    QVERIFY(t.join());
    QVERIFY(t.stop());
    QVERIFY(t.isStoped());
    QCOMPARE(t.runs.load(), 0);
}

void TestThreadBase::startRunsBodyOnOtherThread()
{
    LoopThread t;
    QVERIFY(t.start());
    QVERIFY(t.started.waitFor(5000));
    QVERIFY(!t.isStoped());
    t.finish = true;
    QVERIFY(t.stop());
    QVERIFY(t.ended);
    QVERIFY(t.isStoped());
}

void TestThreadBase::secondStartWaitsForFirstRun()
{
    LoopThread t;
    t.start();
    QVERIFY(t.started.waitFor(5000));
    // Must come before the second start, which would otherwise wait forever. It stays true, so the
    // second body skips its loop and returns at once, leaving runs at 2.
    t.finish = true;
    // The second start joins the first run before it begins a new one.
    t.start();
    QVERIFY(t.ended);
    t.stop();
    QCOMPARE(t.runs.load(), 2);
}

void TestThreadBase::stopBlocksUntilBodyReturns()
{
    LoopThread t;
    t.start();
    QVERIFY(t.started.waitFor(5000));
    std::thread finisher([&] {
        std::this_thread::sleep_for(100ms);
        t.finish = true;
    });
    QElapsedTimer timer;
    timer.start();
    t.stop();
    const qint64 waited = timer.elapsed();
    // Joined before the checks, since a failing check returns early and destroying a joinable
    // std::thread terminates the program.
    finisher.join();
    QVERIFY(t.ended);
    // 80 rather than 100, because the finisher's sleep may begin shortly before the timer starts.
    QVERIFY2(waited >= 80, qPrintable(QString("stop returned after %1 ms").arg(waited)));
}

void TestThreadBase::bodyThatEndedByItselfIsJoinedAtOnce()
{
    LoopThread t;
    t.finish = true;
    t.start();
    QTRY_VERIFY_WITH_TIMEOUT(t.ended, 5000);
    // A body that returned by itself does not count as stopped; stop() is still needed to join it.
    QVERIFY(!t.isStoped());
    QElapsedTimer timer;
    timer.start();
    t.stop();
    QVERIFY(timer.elapsed() < 1000);
    QVERIFY(t.isStoped());
}

QTEST_GUILESS_MAIN(TestThreadBase)
#include "tst_threadbase.moc"
