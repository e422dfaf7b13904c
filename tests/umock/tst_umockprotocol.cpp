// One exchange of each mode through the real libusb-1.0 and an emulated usbfs
// node (vpedal-umockdev): the start-up requests, an IR import and a delete in
// application mode, and a small firmware update that ends in the pedal's
// restart as a new USB device.
#include "common/pedalmodel.h"
#include "common/qzkbaselibusb.h"
#include "common/qzkbasereceivethread.h"
#include "common/qzkupdatewritethread.h"
#include "irfixtures.h"
#include "mrcontainerwriter.h"
#include "usb/qusbwritethread.h"
#include "vpedal.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <mutex>

namespace {

using Bytes = std::vector<unsigned char>;

QJsonObject pedalJson(const char* command)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command(command))).object();
}

QJsonObject position(int index)
{
    return pedalJson("state")[QStringLiteral("positions")].toArray().at(index).toObject();
}

} // namespace

class TestUmockProtocol : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void importAndDelete();
    void firmwareUpdate();
};

void TestUmockProtocol::initTestCase()
{
    // The pedal lives in vpedal-umockdev's process and answers on its control socket.
    QVERIFY2(qEnvironmentVariableIsSet("UMOCKDEV_DIR") && vpedal::loaded(),
        "run through vpedal-umockdev with VPEDAL_CONTROL set");
    QVERIFY(m_dir.isValid());
    qRegisterMetaType<std::vector<unsigned char>>("std::vector<unsigned char>");
}

void TestUmockProtocol::init()
{
    QCOMPARE(vpedal::command("reset"), std::string());
}

void TestUmockProtocol::cleanup()
{
    const std::string v = vpedal::command("violations");
    QVERIFY2(v == "0", v.c_str());
}

void TestUmockProtocol::importAndDelete()
{
    const QString path = m_dir.filePath(QStringLiteral("Warm Room.wav"));
    QVERIFY(irfixtures::writeWav(path, 1, 2048));
    const QString factoryName = position(0)[QStringLiteral("name")].toString();

    QZKBaseLibusb link;
    link.setDeviceType(DEVICE_HID);
    QUsbWriteThread worker;
    worker.setLibusb(&link);
    QCOMPARE(int(worker.openUsbConnect(
                 Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode))),
        2);
    // Frames come on the receive thread and progress on the worker thread; both
    // reach this thread through the event queue, as they reach the window.
    QList<unsigned char> commands;
    QList<int> kinds;
    int lastProgress = -1;
    connect(
        &worker, &QZKBaseWriteThread::emitAnalysis, this,
        [&](std::vector<unsigned char> frame) { commands.append(frame.at(4)); }, Qt::QueuedConnection);
    connect(
        &worker, &QUsbWriteThread::emitImportIrProgress, this,
        [&](int value, QString, int kind) {
            kinds.append(kind);
            lastProgress = value;
        },
        Qt::QueuedConnection);
    worker.startReceiveThread();

    // The window's start-up requests: the names and flags arrive at the pedal's own time.
    auto received = [&commands](unsigned char cmd) { return int(commands.count(cmd)); };
    worker.RequestDeviceData();
    worker.SendRequestIRStatus();
    QTRY_COMPARE(received(0xE7), 1);
    QCOMPARE(received(0xE6), 1);

    QList<QString> paths { path };
    worker.startImportIrData(0, paths);
    QTRY_VERIFY_WITH_TIMEOUT(!kinds.isEmpty() && kinds.last() != QUsbWriteThread::MSG_IMPORT_PROGRESS, 20000);
    QCOMPARE(kinds.last(), int(QUsbWriteThread::MSG_IMPORT_DONE));
    QCOMPARE(lastProgress, 100);
    QCOMPARE(received(0xE3), 13);

    const QJsonArray irs = pedalJson("state")[QStringLiteral("irs")].toArray();
    QCOMPARE(irs.size(), 1);
    QCOMPARE(irs[0][QStringLiteral("slot")].toInt(), 0);
    QCOMPARE(irs[0][QStringLiteral("name")].toString(), QStringLiteral("Warm Room"));
    QCOMPARE(irs[0][QStringLiteral("samples")].toString().size(), 2048 * 6);
    QCOMPARE(position(0)[QStringLiteral("name")].toString(), QStringLiteral("Warm Room"));
    QCOMPARE(position(0)[QStringLiteral("flag")].toInt(), 1);

    worker.SendDeleteIr(0);
    QTRY_COMPARE(received(0xE5), 1);
    QCOMPARE(position(0)[QStringLiteral("name")].toString(), factoryName);
    QCOMPARE(position(0)[QStringLiteral("flag")].toInt(), 0);
}

// The pedal restarts after the end frame: the old device vanishes under the
// receive loop and a new one enumerates in application mode.
void TestUmockProtocol::firmwareUpdate()
{
    QCOMPARE(vpedal::command("set MODE B"), std::string());
    MrContainerWriter w = MrContainerWriter::withDefaults(2); // 6 packets
    const QString path = m_dir.filePath(QStringLiteral("LP07.mr"));
    QVERIFY(w.write(path.toStdString()));

    QList<int> types;
    std::mutex typesMutex;
    {
        QZKBaseLibusb link;
        link.setDeviceType(DEVICE_HID);
        link.setIsNeedReport(true);
        QZKUpdateWriteThread worker;
        worker.setLibusb(&link);
        QObject::connect(
            &worker, &QZKUpdateWriteThread::emitUpdateMsg, &worker,
            [&](int type, float) {
                std::lock_guard lock(typesMutex);
                types.append(type);
            },
            Qt::DirectConnection);
        QSignalSpy lost(&worker, &QZKBaseWriteThread::emitDeviceLostConnect);
        QCOMPARE(int(worker.openUsbConnect(
                     Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode))),
            1);
        worker.startReceiveThread();
        worker.setFilePath(path);
        worker.startThread();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::lock_guard lock(typesMutex);
                return !types.isEmpty() && types.last() != QZKUpdateWriteThread::MsgProgress;
            }(),
            20000);
        std::lock_guard lock(typesMutex);
        QCOMPARE(types.last(), int(QZKUpdateWriteThread::MsgFinished));
        QCOMPARE(lost.count(), 1);
    }

    const QJsonObject fw = pedalJson("state")[QStringLiteral("firmware")].toObject();
    QCOMPARE(fw[QStringLiteral("ended")].toBool(), true);
    QCOMPARE(fw[QStringLiteral("updates")].toInt(), 1);
    const QJsonArray branches = fw[QStringLiteral("branches")].toArray();
    QCOMPARE(branches.size(), 3);
    for (const QJsonValue& b : branches)
        QCOMPARE(b[QStringLiteral("packets")].toArray().size(), 2);

    QTRY_VERIFY(pedalJson("stats")[QStringLiteral("pedals")][0][QStringLiteral("present")].toBool());
    QZKBaseLibusb again;
    again.setDeviceType(DEVICE_HID);
    // libusb learns of the new device from its hotplug thread, a moment later.
    int result = 0;
    for (int i = 0; i < 150 && result == 0; ++i) {
        if ((result = again.Open(
                 Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, Lp07.productCode.data(), true))
            == 0)
            QTest::qWait(20);
    }
    QCOMPARE(result, 2);
}

QTEST_GUILESS_MAIN(TestUmockProtocol)
#include "tst_umockprotocol.moc"
