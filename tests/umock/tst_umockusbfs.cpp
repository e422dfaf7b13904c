// The usbfs transport itself, driven through the real libusb-1.0 with no
// program code: the kernel's rules for drivers, configurations and claims,
// time-outs as URB cancellations without a spinning event loop, and a device
// that vanishes under a waiting read.
#include "vpedal.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <libusb.h>

#include <future>

namespace {

int usbfsCounter(const char* name)
{
    const QJsonObject all
        = QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command("stats"))).object();
    return all[QStringLiteral("pedals")].toArray().at(0).toObject()[QLatin1String(name)].toInt();
}

// 64-byte OUT transfer carrying the version request frame.
int sendVersionRequest(libusb_device_handle* h)
{
    unsigned char out[64] = { 7, 0xAA, 0x55, 0x01, 0x00, 0x00, 0xC8, 0xCF };
    int done = 0;
    return libusb_interrupt_transfer(h, 0x01, out, sizeof out, &done, 1000);
}

} // namespace

class TestUmockUsbfs : public QObject {
    Q_OBJECT

    libusb_context* m_ctx = nullptr;
    libusb_device_handle* m_handle = nullptr;

    // Opens the pedal with its HID driver still bound; libusb learns of a
    // device plugged in by the reset from its hotplug thread, a moment later.
    bool openPedal()
    {
        for (int i = 0; i < 150 && !m_handle; ++i) {
            if (!(m_handle = libusb_open_device_with_vid_pid(m_ctx, 0x0483, 0x5703)))
                QTest::qWait(20);
        }
        return m_handle != nullptr;
    }
    bool claim()
    {
        return libusb_detach_kernel_driver(m_handle, 0) == 0 && libusb_claim_interface(m_handle, 0) == 0;
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void kernelRules();
    void timeoutIsCancellation();
    void unplugWakesWaitingRead();
    void transferOnUnclaimedInterface();
    void openRefusedWithoutPermission();
};

void TestUmockUsbfs::initTestCase()
{
    // The pedal lives in vpedal-umockdev's process and answers on its control socket.
    QVERIFY2(qEnvironmentVariableIsSet("UMOCKDEV_DIR") && vpedal::loaded(),
        "run through vpedal-umockdev with VPEDAL_CONTROL set");
}

void TestUmockUsbfs::init()
{
    QCOMPARE(vpedal::command("reset"), std::string());
    // A fresh context: libusb's device list follows the hotplug events of the reset.
    QCOMPARE(libusb_init(&m_ctx), 0);
    QVERIFY(openPedal());
}

void TestUmockUsbfs::cleanup()
{
    if (m_handle)
        libusb_close(m_handle);
    m_handle = nullptr;
    libusb_exit(m_ctx);
    m_ctx = nullptr;
    const std::string v = vpedal::command("violations");
    QVERIFY2(v == "0", v.c_str());
}

void TestUmockUsbfs::kernelRules()
{
    libusb_device_handle* h = m_handle;
    QCOMPARE(libusb_kernel_driver_active(h, 0), 1);
    QCOMPARE(libusb_set_configuration(h, 1), int(LIBUSB_ERROR_BUSY));
    QCOMPARE(libusb_claim_interface(h, 0), int(LIBUSB_ERROR_BUSY));
    QCOMPARE(libusb_detach_kernel_driver(h, 0), 0);
    QCOMPARE(libusb_kernel_driver_active(h, 0), 0);
    QCOMPARE(libusb_detach_kernel_driver(h, 0), int(LIBUSB_ERROR_NOT_FOUND));
    QCOMPARE(libusb_set_configuration(h, 1), 0);
    QCOMPARE(libusb_claim_interface(h, 1), int(LIBUSB_ERROR_NOT_FOUND));
    QCOMPARE(libusb_claim_interface(h, 0), 0);
    // Our own claim is a driver too.
    QCOMPARE(libusb_set_configuration(h, 1), int(LIBUSB_ERROR_BUSY));
    QCOMPARE(libusb_kernel_driver_active(h, 0), 0);
    QCOMPARE(libusb_release_interface(h, 0), 0);
    QCOMPARE(libusb_release_interface(h, 0), int(LIBUSB_ERROR_NOT_FOUND));
}

// A timed-out read is a discarded URB; libusb sleeps in poll() meanwhile, and
// a packet sent later waits for the next read.
void TestUmockUsbfs::timeoutIsCancellation()
{
    QVERIFY(claim());
    unsigned char in[64];
    int got = -1;
    const int ioctls = usbfsCounter("ioctls");
    const int discarded = usbfsCounter("urbsDiscarded");
    QElapsedTimer t;
    t.start();
    QCOMPARE(libusb_interrupt_transfer(m_handle, 0x81, in, sizeof in, &got, 300), int(LIBUSB_ERROR_TIMEOUT));
    QVERIFY(t.elapsed() >= 290);
    QCOMPARE(got, 0);
    QCOMPARE(usbfsCounter("urbsDiscarded"), discarded + 1);
    // Submit, discard, reap and the empty reap that ends libusb's reaping: no spinning.
    QVERIFY2(usbfsCounter("ioctls") - ioctls <= 6, QByteArray::number(usbfsCounter("ioctls") - ioctls));

    QCOMPARE(sendVersionRequest(m_handle), 0);
    QTest::qWait(50);
    QCOMPARE(libusb_interrupt_transfer(m_handle, 0x81, in, sizeof in, &got, 300), 0);
    QCOMPARE(got, 64);
    QCOMPARE(in[0], 62);
    QCOMPARE(in[5], 0x01);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(in) + 6), QByteArray("LP07"));
}

// The URB in flight completes with -ESHUTDOWN and the node hangs up: the read
// returns NO_DEVICE at once, and so does every later call.
void TestUmockUsbfs::unplugWakesWaitingRead()
{
    QVERIFY(claim());
    libusb_device_handle* h = m_handle;
    const int submitted = usbfsCounter("urbsSubmitted");
    auto read = std::async(std::launch::async, [h] {
        unsigned char in[64];
        int got = 0;
        QElapsedTimer t;
        t.start();
        const int rc = libusb_interrupt_transfer(h, 0x81, in, sizeof in, &got, 5000);
        return std::make_pair(rc, t.elapsed());
    });
    // The read's URB is submitted and waits.
    QTRY_VERIFY(usbfsCounter("urbsSubmitted") > submitted);
    QCOMPARE(vpedal::command("unplug"), std::string());
    QCOMPARE(read.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    const auto [rc, ms] = read.get();
    QCOMPARE(rc, int(LIBUSB_ERROR_NO_DEVICE));
    QVERIFY2(ms < 1000, QByteArray::number(ms));
    QCOMPARE(sendVersionRequest(h), int(LIBUSB_ERROR_NO_DEVICE));
    QCOMPARE(libusb_release_interface(h, 0), int(LIBUSB_ERROR_NO_DEVICE));
}

// usbfs claims a free interface on first use; the pedal counts it as a fault.
void TestUmockUsbfs::transferOnUnclaimedInterface()
{
    QCOMPARE(libusb_detach_kernel_driver(m_handle, 0), 0);
    QCOMPARE(sendVersionRequest(m_handle), 0);
    QCOMPARE(vpedal::violations(), 1);
    QVERIFY(QByteArray::fromStdString(vpedal::command("violations")).contains("not claimed"));
    QCOMPARE(vpedal::command("reset"), std::string());
}

// Without the udev rule the node's mode refuses the user: the device is listed
// and described from sysfs, but libusb's open of the node fails with EACCES.
// The test runs as root; the launcher took the capabilities that would bypass that.
void TestUmockUsbfs::openRefusedWithoutPermission()
{
    auto openListed = [this](int* listed) {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_ctx, &list);
        *listed = int(n);
        int rc = LIBUSB_ERROR_NOT_FOUND;
        libusb_device_descriptor desc {};
        if (n == 1 && libusb_get_device_descriptor(list[0], &desc) == 0 && desc.idProduct == 0x5703) {
            libusb_device_handle* h = nullptr;
            rc = libusb_open(list[0], &h);
            if (rc == 0)
                libusb_close(h);
        }
        libusb_free_device_list(list, 1);
        return rc;
    };
    int listed = 0;
    QCOMPARE(vpedal::command("set ACCESS deny"), std::string());
    QCOMPARE(openListed(&listed), int(LIBUSB_ERROR_ACCESS));
    QCOMPARE(listed, 1);
    // A handle opened before keeps working, as an open file does after a chmod.
    QVERIFY(claim());
    QCOMPARE(sendVersionRequest(m_handle), 0);
    libusb_close(m_handle);
    m_handle = nullptr;

    // A new enumeration is refused from its first announcement.
    QCOMPARE(vpedal::command("unplug"), std::string());
    QTRY_COMPARE(openListed(&listed), int(LIBUSB_ERROR_NOT_FOUND));
    QCOMPARE(vpedal::command("plug"), std::string());
    QTRY_COMPARE(openListed(&listed), int(LIBUSB_ERROR_ACCESS));
    QCOMPARE(listed, 1);

    QCOMPARE(vpedal::command("set ACCESS allow"), std::string());
    QCOMPARE(openListed(&listed), 0);
    QCOMPARE(vpedal::command("set ACCESS maybe"), std::string("ERROR: bad value for ACCESS: 'maybe'"));
    QCOMPARE(vpedal::command("reset"), std::string());
}

QTEST_GUILESS_MAIN(TestUmockUsbfs)
#include "tst_umockusbfs.moc"
