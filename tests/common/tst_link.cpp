// The link against the virtual pedal: search, opening, the version handshake,
// endpoint discovery and how frames are cut into transfers.
#include "common/pedalmodel.h"
#include "common/qzkbaselibusb.h"
#include "pedalenv.h"
#include "testframes.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

using Env = QMap<QByteArray, QByteArray>;
// Lets a whole set of pedal settings be one column of a data row.
Q_DECLARE_METATYPE(Env)

namespace {

constexpr unsigned short Vid = Lp07.vendorId;
constexpr unsigned short Pid = Lp07.productId;
constexpr unsigned short Release = Lp07.releaseNumber;

// A link whose version request is answered by canned bytes (one HID read:
// the count byte, then the answer), for answers no pedal would send.
class CannedAnswerLink : public QZKBaseLibusb {
public:
    // The answer tests never call Open(), which otherwise takes the product code, so the code to
    // compare against is put in place here. Five bytes are four letters and the closing NUL.
    explicit CannedAnswerLink(const QByteArray& read)
        : m_read(read)
    {
        m_productCode = static_cast<char*>(std::malloc(5));
        std::memcpy(m_productCode, "LP07", 5);
    }
    bool HID_CMD_RequestVersion(unsigned char* buf) override
    {
        // Copies no more than one HID packet, since the caller's buffer is filled as by a single
        // read. A shorter answer leaves the rest of the buffer as it was.
        std::memcpy(buf, m_read.constData(), std::size_t(std::min<qsizetype>(m_read.size(), HidPacketSize)));
        return true;
    }

private:
    QByteArray m_read;
};

// The type has to be set before Open(): deviceTypeNoneOpensNothing shows that an untyped link
// opens nothing.
std::unique_ptr<QZKBaseLibusb> hidLink()
{
    auto link = std::make_unique<QZKBaseLibusb>();
    link->setDeviceType(DEVICE_HID);
    return link;
}

} // namespace

// Drives QZKBaseLibusb against a simulated pedal and judges it by what the link returns and by
// what the pedal counted. Environment settings choose the pedal's behaviour, Open() runs the
// handshake, and the counters and the frame log tell which transfers really went out. init()
// resets the settings before each test or data row, and cleanup() fails it if the pedal recorded a
// violation. The canned-answer test is the exception: it parses prepared bytes without opening a
// device.
class TestLink : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void handshake_data();
    void handshake();
    void versionAnswerIsAFrame_data();
    void versionAnswerIsAFrame();
    void silentPedalIsClosedAfterFiveReads();
    void secondPedalAnswersWhenFirstIsSilent();
    void deviceTypeNoneOpensNothing();
    void busyConfigurationThenDetach();
    void endpointDiscovery();
    void interfaceChoice_data();
    void interfaceChoice();
    void frameCutting_data();
    void frameCutting();
    void transfersOnClosedOrUntypedLink();

private:
    QTemporaryDir m_dir;
    QString m_log;
};

void TestLink::initTestCase()
{
    // A failure in initTestCase() makes Qt Test skip all the tests, so none of them runs without
    // the simulated pedal.
    QVERIFY2(vpedal::loaded(), "the virtual pedal is not preloaded");
    QVERIFY(m_dir.isValid());
    m_log = m_dir.filePath("pedal.log");
    // The pedal writes its log to this path, and frameCutting reads the sent frames back from it.
    qputenv("VPEDAL_LOG", m_log.toLocal8Bit());
}

void TestLink::init()
{
    QVERIFY(pedalenv::configure({}));
}

void TestLink::cleanup()
{
    // Runs after each data row as well. A test that provokes a violation on purpose has to clear
    // it before it returns, as frameCutting does.
    QCOMPARE(pedalenv::violations(), QString("0"));
}

void TestLink::handshake_data()
{
    QTest::addColumn<Env>("env");
    QTest::addColumn<unsigned short>("release");
    QTest::addColumn<int>("expected");

    // Open() returns 2 for a pedal in application mode, 1 for firmware mode and 0 when no link was
    // made.
    QTest::newRow("application mode") << Env {} << Release << 2;
    QTest::newRow("firmware mode") << Env { { "VPEDAL_MODE", "B" } } << Release << 1;
    QTest::newRow("other product") << Env { { "VPEDAL_PRODUCT", "LP08" } } << Release << 0;
    // The wanted code is a prefix of this one, so comparing only four characters would wrongly
    // accept the pedal.
    QTest::newRow("longer product code") << Env { { "VPEDAL_PRODUCT", "LP070" } } << Release << 0;
    QTest::newRow("mode letter C") << Env { { "VPEDAL_MODE_TEXT", "C" } } << Release << 0;
    // The mode is a letter followed by NUL, and both bytes count: an A followed by something else
    // is refused.
    QTest::newRow("A without its NUL") << Env { { "VPEDAL_MODE_TEXT", "AX" } } << Release << 0;
    QTest::newRow("no pedal attached") << Env { { "VPEDAL_MODE", "none" } } << Release << 0;
    // Zero is refused on either side, whether the device reports it or the caller passes it.
    // Nonzero values need not agree, as the last row shows.
    QTest::newRow("device release 0") << Env { { "VPEDAL_BCD_DEVICE", "0" } } << Release << 0;
    QTest::newRow("release number 0") << Env {} << static_cast<unsigned short>(0) << 0;
    QTest::newRow("any release accepted") << Env { { "VPEDAL_BCD_DEVICE", "0101" } } << Release << 2;
}

void TestLink::handshake()
{
    QFETCH(Env, env);
    QFETCH(unsigned short, release);
    QFETCH(int, expected);
    QVERIFY(pedalenv::configure(env));

    auto link = hidLink();
    QCOMPARE(link->Open(Vid, Pid, release, Lp07.productCode.data(), true), expected);
    QCOMPARE(link->isOpen(), expected != 0);
    QCOMPARE(QByteArray(link->productCode()), QByteArray("LP07"));
    if (expected != 0) {
        QCOMPARE(QByteArray(link->deviceName()), QByteArray("LP07"));
        QCOMPARE(QByteArray(link->getDeviceAPPVersion(), 6), QByteArray("V1.2.0"));
    }
    link->Close();
    QVERIFY(!link->isOpen());
    link->Close(); // harmless when closed
}

// The answer is read as a frame: its payload view ends where its length field
// says, and a corrupted answer decides nothing.
void TestLink::versionAnswerIsAFrame_data()
{
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<int>("expected");

    auto payload = [](char mode) {
        QByteArray p = QByteArray("LP07").leftJustified(32, '\0');
        p += QByteArray("V1.0.0").leftJustified(7, '\0') + QByteArray("V1.2.0").leftJustified(7, '\0')
            + QByteArray("V1.0.0").leftJustified(7, '\0');
        return p + mode + '\0';
    };
    auto hidRead = [](const QByteArray& frame) {
        return (QByteArray(1, char(frame.size())) + frame).leftJustified(64, '\0');
    };
    const QByteArray good = testframes::frameBytes(0x01, payload('A'));
    QTest::newRow("application mode") << hidRead(good) << 2;
    QTest::newRow("firmware mode") << hidRead(testframes::frameBytes(0x01, payload('B'))) << 1;
    QByteArray corrupted = good;
    corrupted[61] = char(corrupted[61] ^ 0x01);
    QTest::newRow("bad checksum") << hidRead(corrupted) << 0;
    // The mode field lies past a body one byte short: it must not be read from the checksum.
    QTest::newRow("body too short for the mode")
        << hidRead(testframes::frameBytes(0x01, payload('A').left(54))) << 0;
    QTest::newRow("length past the transfer")
        << hidRead(testframes::frameBytes(0x01, payload('A') + QByteArray(10, 'x'))).left(64) << 0;
    QTest::newRow("no header") << hidRead(good.mid(1)) << 0;
}

void TestLink::versionAnswerIsAFrame()
{
    QFETCH(QByteArray, read);
    QFETCH(int, expected);
    CannedAnswerLink link(read);
    link.setDeviceType(DEVICE_HID);
    TalvoDeviceType type = DEVICE_HID;
    // Calls the parsing step directly. It fetches its answer through the virtual
    // HID_CMD_RequestVersion(), so the override is all that is needed and no device is opened.
    QCOMPARE(link.RequestVersion_PC2MCU(type), expected);
}

void TestLink::silentPedalIsClosedAfterFiveReads()
{
    QVERIFY(pedalenv::configure({ { "VPEDAL_SILENT", "1" } }));
    auto link = hidLink();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(link->Open(Vid, Pid, Release, Lp07.productCode.data(), true), 0);
    const qint64 took = timer.elapsed();
    QVERIFY(!link->isOpen());
    QCOMPARE(pedalenv::stat("outFrames"), 1);
    QCOMPARE(pedalenv::stat("readTimeouts"), 5);
    qInfo("handshake with a silent pedal gave up after %lld ms", took);
    QVERIFY(took >= 450);
}

void TestLink::secondPedalAnswersWhenFirstIsSilent()
{
    QVERIFY(pedalenv::configure({ { "VPEDAL_MODE", "silent,A" } }));
    auto link = hidLink();
    QCOMPARE(link->Open(Vid, Pid, Release, Lp07.productCode.data(), true), 2);
    QCOMPARE(pedalenv::stat("readTimeouts", 0), 5);
    QCOMPARE(pedalenv::stat("outFrames", 0), 1);
    QCOMPARE(pedalenv::stat("outFrames", 1), 1);

    // The silent one was let go: pulling it leaves the open link alone.
    QCOMPARE(QString::fromStdString(vpedal::command("unplug 0")), QString());
    unsigned char request[7] = { 0xAA, 0x55, 0x01, 0x00, 0x00 };
    QVERIFY(link->SendCmdToUart(request, 100));
    QCOMPARE(pedalenv::stat("outFrames", 1), 2);
    unsigned char answer[64] = {};
    QVERIFY(link->HID_Read(answer, 500) > 0);
    QCOMPARE(answer[5], 0x01);
}

void TestLink::deviceTypeNoneOpensNothing()
{
    QZKBaseLibusb link;
    QCOMPARE(link.Open(Vid, Pid, Release, Lp07.productCode.data(), true), 0);
    QVERIFY(!link.isOpen());
    // The product code is taken all the same.
    QCOMPARE(QByteArray(link.productCode()), QByteArray("LP07"));
    QCOMPARE(pedalenv::stat("outTransfers"), 0);
}

void TestLink::busyConfigurationThenDetach()
{
    // A fresh enumeration has the HID driver bound: the configuration cannot
    // be set, the driver is detached and the interface claimed all the same.
    // Closing gives the driver back, so the pedal works as a plain HID device
    // again once the program is done with it.
    auto link = hidLink();
    for (int round = 0; round < 2; ++round) {
        const int reattached = pedalenv::stat("driverReattached");
        QCOMPARE(link->Open(Vid, Pid, Release, Lp07.productCode.data(), true), 2);
        QCOMPARE(link->claimedInterface(), 0);
        QCOMPARE(pedalenv::pedalStats().value("driverBound").toBool(true), false);
        link->Close();
        QCOMPARE(pedalenv::pedalStats().value("driverBound").toBool(false), true);
        QCOMPARE(pedalenv::stat("driverReattached"), reattached + 1);
        QCOMPARE(link->Open(Vid, Pid, Release, Lp07.productCode.data(), true), 2);
        link->Close();
        QCOMPARE(pedalenv::stat("driverReattached"), reattached + 2);
        QCOMPARE(QString::fromStdString(vpedal::command("unplug")), QString());
        QCOMPARE(QString::fromStdString(vpedal::command("plug")), QString());
    }
}

void TestLink::endpointDiscovery()
{
    auto link = hidLink();
    QCOMPARE(link->Open(Vid, Pid, Release, Lp07.productCode.data(), true), 2);
    QCOMPARE(link->intInEndpoint(), 0x81);
    QCOMPARE(link->intOutEndpoint(), 0x01);
    QCOMPARE(link->bulkInEndpoint(), 0);
    QCOMPARE(link->bulkOutEndpoint(), 0);
    QCOMPARE(link->interfaceCount(), 1u);
    link->Close();
    // Kept after closing.
    QCOMPARE(link->intInEndpoint(), 0x81);
    QCOMPARE(link->interfaceCount(), 1u);
}

void TestLink::interfaceChoice_data()
{
    QTest::addColumn<int>("interfaces");
    QTest::addColumn<bool>("claimed");
    QTest::addColumn<int>("interrupt");
    QTest::addColumn<int>("bulk");

    // Each interface i carries interrupt IN 0x81+i and bulk OUT 0x02+i, so the endpoints tell which one was
    // read.
    QTest::newRow("one interface") << 1 << true << 0x81 << 0x02;
    QTest::newRow("three interfaces") << 3 << true << 0x81 << 0x02;
    // With four or more the last is taken; the pedal has no interface 3, so the claim fails.
    QTest::newRow("four interfaces") << 4 << false << 0 << 0;
}

void TestLink::interfaceChoice()
{
    QFETCH(int, interfaces);
    QFETCH(bool, claimed);
    QFETCH(int, interrupt);
    QFETCH(int, bulk);

    const std::size_t n = std::size_t(interfaces);
    std::vector<libusb_endpoint_descriptor> endpoints(n * 3, libusb_endpoint_descriptor {});
    std::vector<libusb_interface_descriptor> alts(n, libusb_interface_descriptor {});
    std::vector<libusb_interface> ifaces(n, libusb_interface {});
    for (int i = 0; i < interfaces; ++i) {
        libusb_endpoint_descriptor* e = &endpoints[std::size_t(i) * 3];
        e[0].bEndpointAddress = static_cast<uint8_t>(0x81 + i);
        e[0].bmAttributes = LIBUSB_TRANSFER_TYPE_INTERRUPT;
        e[1].bEndpointAddress = static_cast<uint8_t>(0x02 + i);
        e[1].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        e[2].bEndpointAddress = 0x85; // isochronous: ignored
        e[2].bmAttributes = LIBUSB_TRANSFER_TYPE_ISOCHRONOUS;
        alts[std::size_t(i)].bNumEndpoints = 3;
        alts[std::size_t(i)].endpoint = e;
        ifaces[std::size_t(i)].altsetting = &alts[std::size_t(i)];
        ifaces[std::size_t(i)].num_altsetting = 1;
    }
    libusb_config_descriptor config;
    std::memset(&config, 0, sizeof config);
    config.bNumInterfaces = static_cast<uint8_t>(interfaces);
    config.bConfigurationValue = 1;
    config.interface = ifaces.data();

    // Open the pedal once so that its HID driver is detached, then claim by the descriptor under test.
    auto link = hidLink();
    QCOMPARE(link->Open(Vid, Pid, Release, Lp07.productCode.data(), true), 2);
    link->Close();

    libusb_device** list = nullptr;
    QVERIFY(libusb_get_device_list(nullptr, &list) > 0);
    libusb_device_handle* handle = nullptr;
    QCOMPARE(libusb_open(list[0], &handle), 0);
    libusb_free_device_list(list, 1);

    struct Exposed : QZKBaseLibusb {
        void adopt(libusb_device_handle* h) { m_handle = h; }
    } chooser;
    chooser.adopt(handle);
    QCOMPARE(chooser.find_configuration(&config), claimed);
    QCOMPARE(chooser.claimedInterface(), claimed ? 0 : -1);
    QCOMPARE(int(chooser.intInEndpoint()), interrupt);
    QCOMPARE(int(chooser.bulkOutEndpoint()), bulk);
    QCOMPARE(int(chooser.intOutEndpoint()), 0);
    QCOMPARE(int(chooser.bulkInEndpoint()), 0);
    chooser.Close();
}

void TestLink::frameCutting_data()
{
    QTest::addColumn<int>("frameBytes");
    QTest::addColumn<unsigned char>("command");
    QTest::addColumn<int>("transfers");

    // Sizes the pedal has no command for are sent with an unknown code; the
    // pedal still reassembles them by the count bytes and logs them.
    QTest::newRow("7: version request") << 7 << static_cast<unsigned char>(0x00) << 1;
    QTest::newRow("60: name packet size") << 60 << static_cast<unsigned char>(0x7F) << 1;
    QTest::newRow("63: one full transfer") << 63 << static_cast<unsigned char>(0x7F) << 1;
    QTest::newRow("64: 63 + 1") << 64 << static_cast<unsigned char>(0x7F) << 2;
    QTest::newRow("126: 63 + 63") << 126 << static_cast<unsigned char>(0x7F) << 2;
    QTest::newRow("522: IR packet, 8 x 63 + 18") << 522 << static_cast<unsigned char>(0xE2) << 9;
}

void TestLink::frameCutting()
{
    QFETCH(int, frameBytes);
    QFETCH(unsigned char, command);
    QFETCH(int, transfers);

    auto link = hidLink();
    QCOMPARE(link->Open(Vid, Pid, Release, Lp07.productCode.data(), true), 2);
    const int before = pedalenv::stat("outTransfers");

    std::vector<unsigned char> f = command == 0xE2
        ? testframes::irPacket(0, 0x33)
        : testframes::frame(command, testframes::Bytes(frameBytes - 6 - 1, 0x5A));
    QCOMPARE(int(f.size()), frameBytes);
    QVERIFY(link->SendCmdToUart(f.data(), 500));

    QCOMPARE(pedalenv::stat("outTransfers") - before, transfers);
    const QList<QByteArray> logged = pedalenv::loggedOutFrames(m_log);
    QVERIFY(!logged.isEmpty());
    QCOMPARE(logged.last(), pedalenv::hex(f));

    if (command == 0x7F) {
        const QString v = pedalenv::violations();
        QVERIFY2(v.startsWith("1\n") && v.contains("unknown command 0x7F"), qPrintable(v));
        QVERIFY(pedalenv::configure({})); // clears the expected violation
    }
    link->Close();
}

void TestLink::transfersOnClosedOrUntypedLink()
{
    auto link = hidLink();
    unsigned char buf[512] = { 0xAA, 0x55, 0x01, 0x00, 0x00 };
    QCOMPARE(link->HID_Write(buf, 7, 100), 0);
    QCOMPARE(link->HID_Read(buf, 100), 0);
    QCOMPARE(link->BULK_Write(buf, 7, 100), 0);
    QCOMPARE(link->BULK_WriteForLen(buf, 7, 100), 0);
    QCOMPARE(link->BULK_Read(buf, 100, 0), -1);
    QVERIFY(!link->SendCmdToUart(buf, 100));

    QCOMPARE(link->Open(Vid, Pid, Release, Lp07.productCode.data(), true), 2);
    const int before = pedalenv::stat("outTransfers");
    QCOMPARE(link->HID_Write(buf, 0, 100), 1); // nothing to send is a success
    QCOMPARE(link->HID_Write(buf, -1, 100), 0);
    QCOMPARE(link->HID_Write(nullptr, 7, 100), 0);
    link->setDeviceType(DEVICE_NONE);
    QCOMPARE(link->AutoWrite(buf, 7, 100), 0);
    QCOMPARE(link->AutoRead(buf, 100), 0);
    QCOMPARE(pedalenv::stat("outTransfers"), before);
    link->Close();
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
