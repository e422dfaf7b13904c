// The receive thread and the write-thread base against the virtual pedal:
// frames reach both consumers, a pulled plug is reported once, a stop is
// prompt, and writers on several threads never mix their frames.
#include "common/crc16.h"
#include "common/manualresetevent.h"
#include "common/pedalmodel.h"
#include "common/qzkbaselibusb.h"
#include "common/qzkbasereceivethread.h"
#include "common/qzkbasewritethread.h"
#include "pedalenv.h"
#include "testframes.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using Env = QMap<QByteArray, QByteArray>;
Q_DECLARE_METATYPE(Env)

namespace {

// A worker as the application's are built: frames in DealData, a body that polls m_stop.
class Worker : public QZKBaseWriteThread {
public:
    using QZKBaseWriteThread::m_replyReceived;
    using QZKBaseWriteThread::m_wakeEvent;
    using QZKBaseWriteThread::SendCmdToUart;

    ~Worker() override { shutdownThreads(); }

    void send(std::vector<unsigned char> f) { SendCmdToUart(f.data(), 500); }

    std::atomic<int> dealt { 0 };
    std::atomic<int> acks { 0 };
    std::atomic<bool> bodyStarted { false };
    std::atomic<bool> closeOnFrame { false };
    std::atomic<bool>* bodyEnded = nullptr; // outlives the worker

protected:
    void DealData(std::vector<unsigned char> cmd) override
    {
        ++dealt;
        if (cmd.size() > 6 && cmd[4] == 0xE3)
            ++acks;
        if (closeOnFrame)
            closeUsbConnect();
    }
    void OnExecute() override
    {
        bodyStarted = true;
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (bodyEnded)
            *bodyEnded = true;
    }
};

} // namespace

class TestReceiveLoop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void framesReachBothConsumers_data();
    void framesReachBothConsumers();
    void pulledPlugIsReportedOnce();
    void stopThreadIsPrompt();
    void concurrentWritersNeverInterleave();
    void closeWhileTransfersRun();
    void closeFromFrameHandler();
    void closeBeforeReceiveThreadStarted();
    void openAgainAfterClose();
    void destroyWaitsForRunningBody();

private:
    std::unique_ptr<QZKBaseLibusb> m_link;
    std::unique_ptr<Worker> m_worker;
};

void TestReceiveLoop::initTestCase()
{
    QVERIFY2(vpedal::loaded(), "the virtual pedal is not preloaded");
}

void TestReceiveLoop::init()
{
    QVERIFY(pedalenv::configure({}));
    m_link = std::make_unique<QZKBaseLibusb>();
    m_link->setDeviceType(DEVICE_HID);
    m_worker = std::make_unique<Worker>();
    m_worker->setLibusb(m_link.get());
}

void TestReceiveLoop::cleanup()
{
    m_worker.reset();
    m_link.reset();
    QCOMPARE(pedalenv::violations(), QString("0"));
}

void TestReceiveLoop::framesReachBothConsumers_data()
{
    QTest::addColumn<Env>("env");
    QTest::newRow("whole transfers") << Env {};
    QTest::newRow("split transfers") << Env { { "VPEDAL_SPLIT", "1" } };
    QTest::newRow("stray bytes") << Env { { "VPEDAL_STRAY", "1" } };
    QTest::newRow("split and stray") << Env { { "VPEDAL_SPLIT", "1" }, { "VPEDAL_STRAY", "1" } };
}

void TestReceiveLoop::framesReachBothConsumers()
{
    QFETCH(Env, env);
    QVERIFY(pedalenv::configure(env));
    QCOMPARE(m_worker->openUsbConnect(
                 Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode)),
        uchar(2));

    QList<QByteArray> analysed;
    int lost = 0;
    connect(m_worker.get(), &QZKBaseWriteThread::emitAnalysis, this, [&](std::vector<unsigned char> f) {
        const int len = f.size() >= 4 ? f[2] | (f[3] << 8) : 0;
        analysed << QByteArray(reinterpret_cast<const char*>(f.data()), qMin<int>(int(f.size()), len + 6));
    });
    connect(m_worker.get(), &QZKBaseWriteThread::emitDeviceLostConnect, this, [&] { ++lost; });
    m_worker->startReceiveThread();

    m_worker->send(testframes::frame(0xEC, { 0x01 }));
    m_worker->send(testframes::irPacket(1, 0x42));
    QTRY_COMPARE_WITH_TIMEOUT(analysed.size(), 3, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_worker->dealt.load(), 3, 5000);
    QCOMPARE(m_worker->acks.load(), 1);

    QList<int> commands;
    for (const QByteArray& f : analysed) {
        const int len = uchar(f[2]) | (uchar(f[3]) << 8);
        QCOMPARE(f.size(), len + 6);
        const int crc
            = CRC16::Crc16Check(reinterpret_cast<unsigned char*>(const_cast<char*>(f.data())) + 2, len + 2);
        QCOMPARE((uchar(f[4 + len]) << 8) | uchar(f[5 + len]), crc & 0xFFFF);
        commands << uchar(f[4]);
    }
    std::sort(commands.begin(), commands.end());
    QCOMPARE(commands, (QList<int> { 0xE3, 0xE6, 0xE7 }));
    QCOMPARE(pedalenv::stat("inFrames"), 4); // and the version answer

    QVERIFY(m_worker->closeUsbConnect());
    QVERIFY(!m_worker->usbIsOpen());
    QTest::qWait(50);
    QCOMPARE(lost, 0);
}

void TestReceiveLoop::pulledPlugIsReportedOnce()
{
    QCOMPARE(m_worker->openUsbConnect(
                 Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode)),
        uchar(2));
    std::atomic<int> loopLost { 0 };
    int deviceLost = 0;
    connect(
        m_worker->receiveThread(), &QZKBaseReceiveThread::emitLostConnection, this, [&] { ++loopLost; },
        Qt::DirectConnection);
    connect(m_worker.get(), &QZKBaseWriteThread::emitDeviceLostConnect, this, [&] { ++deviceLost; });
    m_worker->startReceiveThread();

    // A worker waiting for a reply must wake at once when the plug is pulled.
    m_worker->m_replyReceived = true;
    m_worker->m_wakeEvent.reset();
    std::atomic<qint64> wokeAfter { -1 };
    QElapsedTimer sinceUnplug;
    std::thread waiter([&] {
        if (m_worker->m_wakeEvent.waitFor(5000))
            wokeAfter = sinceUnplug.elapsed();
    });

    // One read has timed out: the loop is in the next one.
    const int timeouts = pedalenv::stat("readTimeouts");
    QTRY_VERIFY_WITH_TIMEOUT(pedalenv::stat("readTimeouts") > timeouts, 5000);
    sinceUnplug.start();
    QCOMPARE(QString::fromStdString(vpedal::command("unplug")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(deviceLost, 1, 5000);
    waiter.join();
    QTRY_VERIFY_WITH_TIMEOUT(!m_worker->receiveThread()->isRunning(), 5000);
    // No second report follows.
    QTest::qWait(300);
    QCOMPARE(loopLost.load(), 1);
    QCOMPARE(deviceLost, 1);
    QVERIFY(wokeAfter >= 0 && wokeAfter < 2000);
    QVERIFY(!m_worker->m_replyReceived);
    QVERIFY(!m_worker->usbIsOpen());
    qInfo("worker woke %lld ms after the plug was pulled", qint64(wokeAfter));

    // Closing again afterwards is harmless and reports nothing more.
    QVERIFY(m_worker->closeUsbConnect());
    QTest::qWait(50);
    QCOMPARE(deviceLost, 1);
}

// A stop cancels the loop's waiting read instead of sitting out its time-out,
// so closing the link (which waits for the read) is prompt too.
void TestReceiveLoop::stopThreadIsPrompt()
{
    QCOMPARE(m_worker->openUsbConnect(
                 Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode)),
        uchar(2));
    int deviceLost = 0;
    connect(m_worker.get(), &QZKBaseWriteThread::emitDeviceLostConnect, this, [&] { ++deviceLost; });

    qint64 worst = 0;
    qint64 total = 0;
    const int rounds = 6;
    int cancelledRounds = 0;
    for (int i = 0; i < rounds; ++i) {
        const int timeouts = pedalenv::stat("readTimeouts");
        m_worker->startReceiveThread();
        // A read has timed out, so the loop runs; then stop at a different
        // point of the next 100 ms read each round.
        QTRY_VERIFY_WITH_TIMEOUT(pedalenv::stat("readTimeouts") > timeouts, 5000);
        QTest::qWait(10 + 17 * i);
        const int timeoutsBeforeStop = pedalenv::stat("readTimeouts");
        const int cancelledBeforeStop = pedalenv::stat("readsCancelled");
        QElapsedTimer timer;
        timer.start();
        m_worker->receiveThread()->stopThread();
        const qint64 took = timer.nsecsElapsed() / 1000;
        worst = qMax(worst, took);
        total += took;
        QVERIFY(!m_worker->receiveThread()->isRunning());
        // The waiting read was cancelled, not left to run out. One read may
        // still run out just before the stop comes (a slow build widens that
        // moment); the read after it is then the one cancelled.
        const int cancelled = pedalenv::stat("readsCancelled") - cancelledBeforeStop;
        const int timedOut = pedalenv::stat("readTimeouts") - timeoutsBeforeStop;
        QVERIFY2(cancelled <= 1 && timedOut <= 1,
            qPrintable(QString("%1 reads cancelled, %2 timed out").arg(cancelled).arg(timedOut)));
        cancelledRounds += cancelled;
    }
    QVERIFY2(cancelledRounds * 2 > rounds,
        qPrintable(QString("%1 of %2 stops cancelled the read").arg(cancelledRounds).arg(rounds)));
    qInfo("stopThread took %lld us on average, %lld us at most; %d reads cancelled", total / rounds, worst,
        pedalenv::stat("readsCancelled"));
    QVERIFY2(worst < 1000000, qPrintable(QString("stopThread took %1 us").arg(worst)));
    QTest::qWait(100);
    QCOMPARE(deviceLost, 0);
    QVERIFY(m_worker->usbIsOpen());

    // The close as the front ends do it: stop the loop, then close the link.
    m_worker->startReceiveThread();
    QTest::qWait(50);
    const int timeoutsBeforeClose = pedalenv::stat("readTimeouts");
    QElapsedTimer timer;
    timer.start();
    m_worker->closeUsbConnect();
    qInfo("closeUsbConnect with the loop waiting in a read took %lld us", timer.nsecsElapsed() / 1000);
    QVERIFY(!m_worker->usbIsOpen());
    QCOMPARE(pedalenv::stat("readTimeouts"), timeoutsBeforeClose);
    QTest::qWait(50);
    QCOMPARE(deviceLost, 0);
}

void TestReceiveLoop::concurrentWritersNeverInterleave()
{
    // On the wire's own clock (one transfer per millisecond) two writers overlap for sure.
    QVERIFY(pedalenv::configure({ { "VPEDAL_TIMING", "fullspeed" } }));
    QCOMPARE(m_worker->openUsbConnect(
                 Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode)),
        uchar(2));
    m_worker->startReceiveThread();

    // Nine-transfer frames from two threads, with the receive thread reading all the while.
    constexpr int perThread = 30;
    // Released together by one event (not std::latch: MinGW-w64 GCC 12 builds
    // the C++20 waits on a condition variable it checks without its mutex,
    // and a writer could sleep through the last arrival under Wine).
    ManualResetEvent go;
    auto writer = [&](unsigned char slot) {
        go.wait();
        for (int i = 0; i < perThread; ++i)
            m_worker->send(testframes::irPacket(slot, static_cast<unsigned char>(i)));
    };
    std::thread a(writer, 0);
    std::thread b(writer, 1);
    QElapsedTimer timer;
    timer.start();
    go.set();
    a.join();
    b.join();
    const qint64 took = timer.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(m_worker->acks.load(), 2 * perThread, 10000);
    QCOMPARE(pedalenv::stat("outFrames"), 2 * perThread + 1); // and the version request
    QCOMPARE(pedalenv::stat("outTransfers"), 2 * perThread * 9 + 1);
    qInfo("%d frames of 522 bytes from two threads in %lld ms at full speed", 2 * perThread, took);
}

void TestReceiveLoop::closeWhileTransfersRun()
{
    QCOMPARE(
        m_link->Open(Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, Lp07.productCode.data(), true), 2);
    std::atomic<bool> done { false };
    std::atomic<bool> reopenedFailure { false };
    std::atomic<int> writes { 0 };
    std::thread writer([&] {
        bool closedSeen = false;
        while (!done) {
            auto f = testframes::irPacket(2, 0x11);
            const bool ok = m_link->SendCmdToUart(f.data(), 500);
            if (!ok)
                closedSeen = true;
            else if (closedSeen)
                reopenedFailure = true; // a write got through a closed link
            ++writes;
        }
    });
    std::thread reader([&] {
        unsigned char buf[64];
        while (!done)
            m_link->HID_Read(buf, 20);
    });
    QTRY_VERIFY_WITH_TIMEOUT(writes > 20, 5000);
    m_link->Close();
    QVERIFY(!m_link->isOpen());
    // The writer keeps trying on the closed link for a while.
    const int atClose = writes;
    QTRY_VERIFY_WITH_TIMEOUT(writes > atClose + 20, 5000);
    done = true;
    writer.join();
    reader.join();
    QVERIFY(!reopenedFailure);
    unsigned char request[7] = { 0xAA, 0x55, 0x01, 0x00, 0x00 };
    QVERIFY(!m_link->SendCmdToUart(request, 100));
    // The transfers stopped with the closing: the pedal saw whole frames only.
    QCOMPARE(pedalenv::stat("outTransfers"), (pedalenv::stat("outFrames") - 1) * 9 + 1);
}

void TestReceiveLoop::closeFromFrameHandler()
{
    // A handler on the receive thread may close the link; the loop must not wait for itself.
    QCOMPARE(m_worker->openUsbConnect(
                 Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode)),
        uchar(2));
    int deviceLost = 0;
    connect(m_worker.get(), &QZKBaseWriteThread::emitDeviceLostConnect, this, [&] { ++deviceLost; });
    m_worker->closeOnFrame = true;
    m_worker->startReceiveThread();
    m_worker->send(testframes::irPacket(0, 7));
    QTRY_VERIFY_WITH_TIMEOUT(!m_worker->receiveThread()->isRunning(), 5000);
    QVERIFY(!m_worker->usbIsOpen());
    QCOMPARE(m_worker->acks.load(), 1);
    QTest::qWait(50);
    QCOMPARE(deviceLost, 0);
    // And it starts again as usual.
    m_worker->closeOnFrame = false;
    QCOMPARE(m_worker->openUsbConnect(
                 Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode)),
        uchar(2));
    m_worker->startReceiveThread();
    m_worker->send(testframes::irPacket(0, 8));
    QTRY_COMPARE_WITH_TIMEOUT(m_worker->acks.load(), 2, 5000);
}

void TestReceiveLoop::closeBeforeReceiveThreadStarted()
{
    QCOMPARE(m_worker->openUsbConnect(
                 Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode)),
        uchar(2));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(m_worker->closeUsbConnect());
    QVERIFY(timer.elapsed() < 100);
    QVERIFY(!m_worker->usbIsOpen());
}

void TestReceiveLoop::openAgainAfterClose()
{
    QCOMPARE(m_worker->openUsbConnect(
                 Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode)),
        uchar(2));
    QVERIFY(m_worker->closeUsbConnect());
    QCOMPARE(m_worker->openUsbConnect(1155, 22275, 200, "LP08"), uchar(0));
    QCOMPARE(QByteArray(m_worker->productCode()), QByteArray("LP08"));
    QCOMPARE(m_worker->openUsbConnect(
                 Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode)),
        uchar(2));
    QCOMPARE(QByteArray(m_worker->productCode()), QByteArray("LP07"));
    m_worker->startReceiveThread();
    m_worker->send(testframes::irPacket(0, 1));
    QTRY_COMPARE_WITH_TIMEOUT(m_worker->acks.load(), 1, 5000);
}

void TestReceiveLoop::destroyWaitsForRunningBody()
{
    std::atomic<bool> ended { false };
    auto worker = std::make_unique<Worker>();
    worker->setLibusb(m_link.get());
    worker->bodyEnded = &ended;
    worker->startThread();
    QTRY_VERIFY_WITH_TIMEOUT(worker->bodyStarted, 5000);
    QVERIFY(!ended);
    worker.reset();
    // The body saw the stop request and returned before the object went away.
    QVERIFY(ended);
}

QTEST_MAIN(TestReceiveLoop)
#include "tst_receiveloop.moc"
