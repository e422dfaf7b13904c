// The link layer through the real libusb-1.0 and an emulated usbfs node
// (vpedal-umockdev): opening with the HID driver bound, the handshake, a pulled
// plug under a waiting read, stopping the receive loop, and the cost of an
// idle link.
#include "common/pedalmodel.h"
#include "common/qzkbaselibusb.h"
#include "common/qzkbasereceivethread.h"
#include "common/qzkbasewritethread.h"
#include "vpedal.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

QJsonObject pedalStats()
{
    const QJsonObject all
        = QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command("stats"))).object();
    return all[QStringLiteral("pedals")].toArray().at(0).toObject();
}

// utime + stime of a process in seconds, from /proc/<pid>/stat.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = all.rfind(')');
    if (paren == std::string::npos)
        return -1;
    std::istringstream fields(all.substr(paren + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i)
        fields >> f;
    fields >> utime >> stime;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A write thread with its link, opened as the main window opens it.
class LinkRig {
public:
    LinkRig()
    {
        link.setDeviceType(DEVICE_HID);
        worker.setLibusb(&link);
    }
    int open()
    {
        return worker.openUsbConnect(
            Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode));
    }

    QZKBaseLibusb link;
    QZKBaseWriteThread worker;
};

} // namespace

class TestUmockLink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void openAndHandshake_data();
    void openAndHandshake();
    void reopenAfterClose();
    void unplugDuringRead();
    void stopThreadDuringRead();
    void idleLinkCost();
};

void TestUmockLink::initTestCase()
{
    // The pedal lives in vpedal-umockdev's process and answers on its control socket.
    QVERIFY2(qEnvironmentVariableIsSet("UMOCKDEV_DIR") && vpedal::loaded(),
        "run through vpedal-umockdev with VPEDAL_CONTROL set");
}

void TestUmockLink::init()
{
    QCOMPARE(vpedal::command("reset"), std::string());
}

void TestUmockLink::cleanup()
{
    const std::string v = vpedal::command("violations");
    QVERIFY2(v == "0", v.c_str());
}

void TestUmockLink::openAndHandshake_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<int>("result");

    QTest::newRow("application mode") << QByteArray() << 2;
    QTest::newRow("firmware mode") << QByteArray("set MODE B") << 1;
    QTest::newRow("another product") << QByteArray("set PRODUCT LX99") << 0;
    QTest::newRow("no answer") << QByteArray("set SILENT 1") << 0;
}

// The HID driver holds the interface: set_configuration is refused with BUSY,
// the driver is detached, interface 0 claimed and the endpoints found.
void TestUmockLink::openAndHandshake()
{
    QFETCH(QByteArray, setting);
    QFETCH(int, result);
    if (!setting.isEmpty())
        QCOMPARE(vpedal::command(setting.toStdString()), std::string());

    QZKBaseLibusb link;
    link.setDeviceType(DEVICE_HID);
    QElapsedTimer t;
    t.start();
    QCOMPARE(
        link.Open(Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, Lp07.productCode.data(), true), result);
    QCOMPARE(link.isOpen(), result != 0);
    // A refused pedal is closed again; what discovery found stays.
    QCOMPARE(link.claimedInterface(), result != 0 ? 0 : -1);
    QCOMPARE(link.interfaceCount(), 1u);
    QCOMPARE(link.intInEndpoint(), 0x81);
    QCOMPARE(link.intOutEndpoint(), 0x01);
    QCOMPARE(link.bulkInEndpoint(), 0);
    QCOMPARE(link.bulkOutEndpoint(), 0);
    if (result != 0)
        QCOMPARE(QByteArray(link.deviceName()), QByteArray("LP07"));
    if (QByteArray(QTest::currentDataTag()) == "no answer") {
        // Five reads of 100 ms, each ended by discarding its URB.
        QVERIFY2(t.elapsed() >= 450, QByteArray::number(t.elapsed()));
        QVERIFY(pedalStats()[QStringLiteral("urbsDiscarded")].toInt() >= 5);
    }
    link.Close();
    QVERIFY(!link.isOpen());
}

// A close gives the HID driver back (the pedal is a plain HID device again
// once the program is done), and the next open takes it once more.
void TestUmockLink::reopenAfterClose()
{
    LinkRig rig;
    QCOMPARE(rig.open(), 2);
    QCOMPARE(pedalStats()[QStringLiteral("driverBound")].toBool(true), false);
    QVERIFY(rig.worker.closeUsbConnect());
    QCOMPARE(pedalStats()[QStringLiteral("driverBound")].toBool(false), true);
    QCOMPARE(pedalStats()[QStringLiteral("driverReattached")].toInt(), 1);
    QCOMPARE(rig.open(), 2);
    QCOMPARE(rig.link.claimedInterface(), 0);
    QCOMPARE(pedalStats()[QStringLiteral("outFrames")].toInt(), 2);
}

// The kernel completes the pending URB with -ESHUTDOWN and hangs the node up:
// one lost-connection report, the loop ends, the link is closed. The pedal
// then leaves the bus and comes back as a new enumeration.
void TestUmockLink::unplugDuringRead()
{
    LinkRig rig;
    QCOMPARE(rig.open(), 2);
    // Emitted on the receive thread: counted here through the event queue.
    int loopLost = 0;
    connect(
        rig.worker.receiveThread(), &QZKBaseReceiveThread::emitLostConnection, this, [&] { ++loopLost; },
        Qt::QueuedConnection);
    QSignalSpy deviceLost(&rig.worker, &QZKBaseWriteThread::emitDeviceLostConnect);
    // The loop's IN URB is submitted: it waits in a read.
    const long submitted = vpedal::counter("urbsSubmitted");
    rig.worker.startReceiveThread();
    QTRY_VERIFY(vpedal::counter("urbsSubmitted") > submitted);

    QElapsedTimer t;
    t.start();
    QCOMPARE(vpedal::command("unplug"), std::string());
    QTRY_COMPARE_WITH_TIMEOUT(deviceLost.count(), 1, 2000);
    std::printf("umock: unplug to lost-connection report: %lld ms\n", static_cast<long long>(t.elapsed()));
    QTRY_VERIFY(!rig.worker.receiveThread()->isRunning());
    // No second report follows.
    QTest::qWait(300);
    QCOMPARE(loopLost, 1);
    QCOMPARE(deviceLost.count(), 1);
    QVERIFY(!rig.worker.usbIsOpen());

    QCOMPARE(rig.open(), 0);
    QCOMPARE(vpedal::command("plug"), std::string());
    // libusb learns of the new device from its hotplug thread, a moment later.
    int result = 0;
    for (int i = 0; i < 150 && result == 0; ++i) {
        if ((result = rig.open()) == 0)
            QTest::qWait(20);
    }
    QCOMPARE(result, 2);
}

void TestUmockLink::stopThreadDuringRead()
{
    LinkRig rig;
    QCOMPARE(rig.open(), 2);
    QSignalSpy deviceLost(&rig.worker, &QZKBaseWriteThread::emitDeviceLostConnect);
    QZKBaseReceiveThread* receiver = rig.worker.receiveThread();
    const long submitted = vpedal::counter("urbsSubmitted");
    rig.worker.startReceiveThread();
    QTRY_VERIFY(vpedal::counter("urbsSubmitted") > submitted);

    QElapsedTimer t;
    t.start();
    receiver->stopThread();
    const qint64 ms = t.elapsed();
    std::printf("umock: stopThread() during a read returned after %lld ms\n", static_cast<long long>(ms));
    QVERIFY2(ms < 1000, QByteArray::number(ms));
    QVERIFY(!receiver->isRunning());
    QTest::qWait(200);
    QCOMPARE(deviceLost.count(), 0);
    QVERIFY(rig.worker.usbIsOpen());
}

// An idle link blocks in poll() between reads; printed, never asserted.
void TestUmockLink::idleLinkCost()
{
    LinkRig rig;
    QCOMPARE(rig.open(), 2);
    const long discarded = vpedal::counter("urbsDiscarded");
    rig.worker.startReceiveThread();
    // Settled: one read has timed out already.
    QTRY_VERIFY(vpedal::counter("urbsDiscarded") > discarded);

    const int discardedBefore = pedalStats()[QStringLiteral("urbsDiscarded")].toInt();
    const double selfBefore = cpuSeconds(getpid());
    const double launcherBefore = cpuSeconds(getppid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double self = cpuSeconds(getpid()) - selfBefore;
    const double launcher = cpuSeconds(getppid()) - launcherBefore;
    const int reads = pedalStats()[QStringLiteral("urbsDiscarded")].toInt() - discardedBefore;
    std::printf("umock: idle link over %.1f s: %d reads timed out; program %.2f %% of a core, "
                "vpedal-umockdev %.2f %% of a core\n",
        elapsed, reads, 100 * self / elapsed, 100 * launcher / elapsed);
    QVERIFY(reads > 0);
    QVERIFY(rig.worker.receiveThread()->isRunning());
}

QTEST_GUILESS_MAIN(TestUmockLink)
#include "tst_umocklink.moc"
