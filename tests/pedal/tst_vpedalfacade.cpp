// The libusb facade driven by raw libusb calls, as the program's link does.
#include "processwait.h"
#include "usbhandle.h"
#include "vpedal.h"
#include "wireframe.h"

#include <libusb-1.0/libusb.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Later checks show the layout these frames have: a length in bytes 2 and 3, low byte first, the
// command in byte 4, then the payload. The whole frame is six bytes longer than its length field
// says.
std::vector<uint8_t> frame(uint8_t cmd, const std::vector<uint8_t>& payload)
{
    return wireframe::frame(cmd, payload);
}

// Sends a frame as 64-byte transfers with a count byte, 63 frame bytes at most each.
int writeFrame(libusb_device_handle* h, const std::vector<uint8_t>& f)
{
    // A frame of 100 bytes goes out as two transfers with counts 63 and 37. An empty vector sends
    // nothing and returns 0.
    for (size_t pos = 0; pos < f.size(); pos += 63) {
        std::array<uint8_t, 64> packet {};
        size_t n = std::min<size_t>(63, f.size() - pos);
        // The transfer is 64 bytes long whatever the count, so the count byte is what separates
        // frame bytes from the zero padding behind them.
        packet[0] = uint8_t(n);
        std::copy(f.begin() + long(pos), f.begin() + long(pos + n), packet.begin() + 1);
        int done = 0;
        int rc = libusb_interrupt_transfer(h, 0x01, packet.data(), 64, &done, 500);
        // The first failing transfer ends the frame, and the caller gets the plain libusb code to
        // compare with, such as LIBUSB_ERROR_NO_DEVICE after an unplug.
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Reads IN transfers until one whole frame is in; returns it (empty on error or time-out).
std::vector<uint8_t> readFrame(libusb_device_handle* h, unsigned timeoutMs = 500)
{
    std::vector<uint8_t> bytes;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each transfer waits 100 ms at most so that the deadline is looked at regularly. The whole
    // call can therefore run up to about 100 ms past timeoutMs.
    while (std::chrono::steady_clock::now() < until) {
        std::array<uint8_t, 64> packet {};
        int done = 0;
        int rc = libusb_interrupt_transfer(h, 0x81, packet.data(), 64, &done, 100);
        // A quiet 100 ms only means that no answer has come yet. Any other error, or a short
        // transfer, gives up and drops what was gathered.
        if (rc == LIBUSB_ERROR_TIMEOUT)
            continue;
        if (rc != 0 || done != 64)
            return {};
        bytes.insert(bytes.end(), packet.begin() + 1, packet.begin() + 1 + packet[0]);
        // The length can be read only once four bytes are in. A length of 56 makes the frame
        // complete at 62 bytes. The vector is returned uncut, so the callers' size and equality
        // checks also cover anything that followed in the last transfer.
        if (bytes.size() >= 4 && bytes.size() >= size_t(bytes[2] | bytes[3] << 8) + 6)
            return bytes;
    }
    return {};
}

} // namespace

class TestVpedalFacade : public QObject {
    Q_OBJECT

private:
    // Holds the control socket, the state file and the log, so it has to outlive the tests that
    // use them.
    QTemporaryDir m_dir;

    // The devices of the bus, in enumeration order.
    std::vector<libusb_device*> devices()
    {
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(nullptr, &list);
        std::vector<libusb_device*> out;
        // Each device gets a reference of its own, because freeing the list with 1 as second
        // argument drops the list's references. The caller gives these back through release(). A
        // negative count from a failed call skips the loop and yields an empty vector.
        for (ssize_t i = 0; i < n; ++i)
            out.push_back(libusb_ref_device(list[i]));
        libusb_free_device_list(list, 1);
        return out;
    }

    size_t deviceCount()
    {
        // The bus is listed anew on each call, which lets the tests poll this count while a pedal
        // goes away or comes back.
        std::vector<libusb_device*> list = devices();
        size_t n = list.size();
        release(list);
        return n;
    }

    static void release(std::vector<libusb_device*>& list)
    {
        for (libusb_device* d : list)
            libusb_unref_device(d);
        // The pointers may dangle once their references are gone, so the vector is emptied with
        // them.
        list.clear();
    }

private slots:
    void initTestCase()
    {
        // Checked before any libusb call, since all the tests expect those calls to reach the
        // virtual pedal.
        QVERIFY(vpedal::loaded());
        QVERIFY(m_dir.isValid());
        // The control socket starts with the pedal, at its first use.
        qputenv("VPEDAL_CONTROL", m_dir.filePath("control").toLocal8Bit());
        // Sets up the default context, the one that devices() lists with its null argument and
        // that cleanupTestCase() ends.
        QCOMPARE(libusb_init(nullptr), 0);
    }

    // Qt Test runs this before every test function and every data row. The variables come first
    // because the reset reads them. It also brings the violation count back to 0, on which the
    // exact counts in the tests rest.
    void init()
    {
        qputenv("VPEDAL_MODE", "A");
        qunsetenv("VPEDAL_STATE");
        qunsetenv("VPEDAL_LOG");
        qunsetenv("VPEDAL_ACCESS");
        // An empty reply means that the command was taken; a refusal comes back as text.
        QCOMPARE(QString::fromStdString(vpedal::command("reset")), QString());
    }

    void cleanupTestCase() { libusb_exit(nullptr); }

    void enumeratesOneHidPedal()
    {
        std::vector<libusb_device*> list = devices();
        QCOMPARE(list.size(), size_t(1));
        libusb_device_descriptor desc {};
        QCOMPARE(libusb_get_device_descriptor(list[0], &desc), 0);
        // In decimal these are 1155 and 22275, the numbers the fault tests' fixture passes to
        // openUsbConnect().
        QCOMPARE(desc.idVendor, uint16_t(0x0483));
        QCOMPARE(desc.idProduct, uint16_t(0x5703));
        QVERIFY(desc.bcdDevice != 0);
        libusb_config_descriptor* config = nullptr;
        QCOMPARE(libusb_get_config_descriptor(list[0], 0, &config), 0);
        QCOMPARE(config->bConfigurationValue, uint8_t(1));
        QCOMPARE(config->bNumInterfaces, uint8_t(1));
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        QCOMPARE(alt.bInterfaceClass, uint8_t(LIBUSB_CLASS_HID));
        QCOMPARE(alt.bNumEndpoints, uint8_t(2));
        std::set<uint8_t> addresses;
        for (int i = 0; i < alt.bNumEndpoints; ++i) {
            // The two lowest bits of bmAttributes hold the transfer type; the mask drops the rest.
            QCOMPARE(alt.endpoint[i].bmAttributes & 3, int(LIBUSB_TRANSFER_TYPE_INTERRUPT));
            QCOMPARE(alt.endpoint[i].wMaxPacketSize, uint16_t(64));
            addresses.insert(alt.endpoint[i].bEndpointAddress);
        }
        // A set leaves the order of the endpoints open but still catches a repeated address, which
        // would shrink it to one element. Bit 7 marks the IN direction, so 0x81 is read from and
        // 0x01 written to.
        QCOMPARE(addresses, (std::set<uint8_t> { 0x01, 0x81 }));
        libusb_free_config_descriptor(config);
        release(list);
    }

    // Walks through the order a host has to follow: detach the driver, set the configuration, then
    // claim. Each step is also tried too early, where it has to fail with BUSY.
    void hidDriverHoldsTheInterfaceUntilDetached()
    {
        vpedal::UsbHandle usb;
        QCOMPARE(usb.openAt(0), 0);
        QCOMPARE(libusb_kernel_driver_active(usb, 0), 1);
        QCOMPARE(libusb_set_configuration(usb, 1), int(LIBUSB_ERROR_BUSY));
        QCOMPARE(libusb_claim_interface(usb, 0), int(LIBUSB_ERROR_BUSY));
        QCOMPARE(libusb_detach_kernel_driver(usb, 0), 0);
        QCOMPARE(libusb_kernel_driver_active(usb, 0), 0);
        QCOMPARE(libusb_set_configuration(usb, 1), 0);
        QCOMPARE(libusb_claim_interface(usb, 0), 0);
        // A claimed interface blocks a configuration change too.
        QCOMPARE(libusb_set_configuration(usb, 1), int(LIBUSB_ERROR_BUSY));

        // Closing releases the claim but leaves the driver detached until a new enumeration.
        usb.close();
        QCOMPARE(usb.openAt(0), 0);
        QCOMPARE(libusb_kernel_driver_active(usb, 0), 0);
        QCOMPARE(libusb_claim_interface(usb, 0), 0);
        usb.close();
        // Unplugging and plugging in makes a new enumeration, and with it the driver is attached
        // again.
        QCOMPARE(vpedal::command("unplug"), std::string());
        QCOMPARE(vpedal::command("plug"), std::string());
        QCOMPARE(usb.openAt(0), 0);
        QCOMPARE(libusb_kernel_driver_active(usb, 0), 1);
        // Calls refused with BUSY are ordinary answers and do not count as violations.
        QCOMPARE(vpedal::violations(), 0);
    }

    void transferOnUnclaimedInterfaceIsAViolation()
    {
        // openAt() is used here because openClaimed() would claim the interface, and this test
        // needs it unclaimed.
        vpedal::UsbHandle usb;
        QCOMPARE(usb.openAt(0), 0);
        std::array<uint8_t, 64> packet {};
        // Starts at -1 so that the 0 checked below must have been written by the call.
        int done = -1;
        QVERIFY(libusb_interrupt_transfer(usb, 0x81, packet.data(), 64, &done, 10) < 0);
        QCOMPARE(done, 0);
        QCOMPARE(vpedal::violations(), 1);
    }

    // Without the udev rule Linux lists the pedal and reads its descriptors, but
    // refuses the open; from the environment, at run time, and for a new enumeration.
    void openRefusedWithoutPermission()
    {
        // Lists the pedal and reads its descriptor before the open, so LIBUSB_ERROR_ACCESS can
        // come only from the open itself. If either earlier step fails, the result is NOT_FOUND
        // and the comparison shows the difference.
        auto openFirst = [this](vpedal::UsbHandle& h) {
            std::vector<libusb_device*> list = devices();
            libusb_device_descriptor desc {};
            int rc = int(LIBUSB_ERROR_NOT_FOUND);
            if (list.size() == 1 && libusb_get_device_descriptor(list[0], &desc) == 0)
                rc = h.open(list[0]);
            release(list);
            return rc;
        };
        // Two handles are needed: one stays open across the change to "deny" while the other keeps
        // trying new opens.
        vpedal::UsbHandle usb;
        vpedal::UsbHandle refused;
        qputenv("VPEDAL_ACCESS", "deny");
        QCOMPARE(vpedal::command("reset"), std::string());
        QCOMPARE(openFirst(refused), int(LIBUSB_ERROR_ACCESS));
        QVERIFY(!refused);
        QCOMPARE(vpedal::command("set ACCESS allow"), std::string());
        QCOMPARE(openFirst(usb), 0);
        // A handle opened before keeps working, as an open file does after a chmod.
        QCOMPARE(vpedal::command("set ACCESS deny"), std::string());
        QCOMPARE(openFirst(refused), int(LIBUSB_ERROR_ACCESS));
        QCOMPARE(libusb_detach_kernel_driver(usb, 0), 0);
        QCOMPARE(libusb_claim_interface(usb, 0), 0);
        QCOMPARE(writeFrame(usb, frame(0x00, {})), 0);
        QCOMPARE(readFrame(usb).size(), size_t(56 + 6));
        // The refusal set at run time has to outlast the old enumeration, so the open is tried
        // once more on the newly plugged pedal.
        QCOMPARE(vpedal::command("unplug"), std::string());
        QCOMPARE(vpedal::command("plug"), std::string());
        QCOMPARE(openFirst(refused), int(LIBUSB_ERROR_ACCESS));
        QCOMPARE(vpedal::command("set ACCESS maybe"), std::string("ERROR: bad value for ACCESS: 'maybe'"));
        QCOMPARE(vpedal::violations(), 0);
    }

    void versionAnswer_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<char>("letter");
        QTest::newRow("application") << QByteArray("A") << QByteArray() << 'A';
        QTest::newRow("update") << QByteArray("B") << QByteArray() << 'B';
        // The count constructor is needed for a payload of one zero byte; a QByteArray made from
        // the literal "\0" would be empty.
        QTest::newRow("update identity") << QByteArray("B") << QByteArray(1, '\0') << 'B';
    }

    void versionAnswer()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, request);
        QFETCH(char, letter);
        // Replaces the mode that init() set, so a second reset is needed before the open.
        qputenv("VPEDAL_MODE", mode);
        vpedal::command("reset");
        vpedal::UsbHandle usb;
        QVERIFY(usb.openClaimed());
        QCOMPARE(writeFrame(usb, frame(0x00, std::vector<uint8_t>(request.begin(), request.end()))), 0);
        // The answer comes whole in the first transfer: the host reads it from there.
        std::array<uint8_t, 64> packet {};
        int done = 0;
        QCOMPARE(libusb_interrupt_transfer(usb, 0x81, packet.data(), 64, &done, 100), 0);
        QCOMPARE(done, 64);
        // The 62 frame bytes fit below the limit of 63, so a single transfer can hold the whole
        // answer.
        QCOMPARE(int(packet[0]), 62);
        QCOMPARE(int(packet[5]), 0x01);
        // Packet byte 0 is the count, which puts the command at 5 and the payload at 6. The
        // QByteArray ends at the first zero byte, so the text must be terminated right after
        // "LP07".
        QCOMPARE(QByteArray(reinterpret_cast<char*>(&packet[6])), QByteArray("LP07"));
        // The letter is payload byte 53, packet byte 59. In a frame from readFrame(), which has no
        // count byte, the same letter is at 58.
        QCOMPARE(char(packet[6 + 53]), letter);
        QCOMPARE(int(packet[6 + 54]), 0);
        QCOMPARE(vpedal::violations(), 0);
    }

    void readHonoursItsTimeout()
    {
        vpedal::UsbHandle usb;
        QVERIFY(usb.openClaimed());
        std::array<uint8_t, 64> packet {};
        int done = -1;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(
            libusb_interrupt_transfer(usb, 0x81, packet.data(), 64, &done, 150), int(LIBUSB_ERROR_TIMEOUT));
        qint64 elapsed = timer.elapsed();
        QCOMPARE(done, 0);
        QVERIFY2(elapsed >= 145, qPrintable(QString::number(elapsed)));
        QCOMPARE(vpedal::violations(), 0);
    }

    void unplugWakesAWaitingRead()
    {
        vpedal::UsbHandle usb;
        QVERIFY(usb.openClaimed());
        // libusb returns 0 or a negative code here, so 1 can only mean that the read has not
        // returned.
        std::atomic<int> result { 1 };
        std::thread reader([&] {
            std::array<uint8_t, 64> packet {};
            int done = -1;
            // A time-out of 0 waits without limit, so the unplug alone can end this read.
            result = libusb_interrupt_transfer(usb, 0x81, packet.data(), 64, &done, 0);
        });
        // Gives the thread time to enter the read; the check that follows shows it has not come
        // back early.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QCOMPARE(result.load(), 1);
        QCOMPARE(vpedal::command("unplug"), std::string());
        reader.join();
        QCOMPARE(result.load(), int(LIBUSB_ERROR_NO_DEVICE));
        // Every call on the vanished device fails the same way; the list no longer holds it.
        QCOMPARE(writeFrame(usb, frame(0x00, {})), int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(libusb_claim_interface(usb, 0), int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(deviceCount(), size_t(0));
        usb.close();
        QCOMPARE(vpedal::violations(), 0);
    }

    void unplugAfterFrameCount()
    {
        vpedal::UsbHandle usb;
        QVERIFY(usb.openClaimed());
        QCOMPARE(vpedal::command("set UNPLUG_AFTER 2"), std::string());
        QCOMPARE(writeFrame(usb, frame(0x00, {})), 0);
        QCOMPARE(readFrame(usb).size(), size_t(62));
        // The second frame is taken, but its answer never comes: the pedal is gone.
        QCOMPARE(writeFrame(usb, frame(0x00, {})), 0);
        std::array<uint8_t, 64> packet {};
        int done = -1;
        QCOMPARE(
            libusb_interrupt_transfer(usb, 0x81, packet.data(), 64, &done, 100), int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(deviceCount(), size_t(0));
        QCOMPARE(vpedal::violations(), 0);
    }

    void silentFirstOfTwoPedals()
    {
        // Each item of the list makes one pedal, in enumeration order: index 0 takes frames but
        // never answers, index 1 is in mode A.
        qputenv("VPEDAL_MODE", "silent,A");
        vpedal::command("reset");
        std::vector<libusb_device*> list = devices();
        QCOMPARE(list.size(), size_t(2));
        release(list);
        vpedal::UsbHandle first;
        QVERIFY(first.openClaimed(0));
        QCOMPARE(writeFrame(first, frame(0x00, {})), 0);
        QVERIFY(readFrame(first, 300).empty());
        // The first pedal is given up before the second is opened, as a host does that moves on
        // after getting no answer.
        first.release();
        first.close();
        vpedal::UsbHandle usb;
        QVERIFY(usb.openClaimed(1));
        QCOMPARE(writeFrame(usb, frame(0x00, {})), 0);
        std::vector<uint8_t> answer = readFrame(usb);
        QCOMPARE(answer.size(), size_t(62));
        QCOMPARE(int(answer[4]), 0x01);
        QCOMPARE(vpedal::violations(), 0);
    }
    void oneReaderManyWriters()
    {
        vpedal::UsbHandle usb;
        QVERIFY(usb.openClaimed());
        constexpr int kPerWriter = 40;
        // A frame may span several transfers, and two writers without this lock could mix theirs
        // on the one OUT endpoint.
        std::mutex frameLock; // the link writes one whole frame at a time
        std::atomic<int> answers { 0 };
        std::atomic<bool> stop { false };
        std::thread reader([&] {
            std::vector<uint8_t> bytes;
            while (!stop) {
                std::array<uint8_t, 64> packet {};
                int done = 0;
                // The short time-out lets the loop look at the stop flag about every 20 ms even
                // when nothing arrives.
                if (libusb_interrupt_transfer(usb, 0x81, packet.data(), 64, &done, 20) != 0)
                    continue;
                bytes.insert(bytes.end(), packet.begin() + 1, packet.begin() + 1 + packet[0]);
                // Bytes of an unfinished frame stay in the vector for the next transfer, and the
                // loop takes out every frame that is complete. An answer with length 56 would
                // remove 62 bytes.
                while (bytes.size() >= 4 && bytes.size() >= size_t(bytes[2] | bytes[3] << 8) + 6) {
                    bytes.erase(bytes.begin(), bytes.begin() + (bytes[2] | bytes[3] << 8) + 6);
                    ++answers;
                }
            }
        });
        auto writer = [&](uint8_t slot) {
            for (int i = 0; i < kPerWriter; ++i) {
                std::lock_guard lock(frameLock);
                writeFrame(usb, frame(0xE4, { slot }));
            }
        };
        std::thread w1(writer, 0), w2(writer, 1);
        w1.join();
        w2.join();
        // Writers finish before the last answers are read, so the count of 80 is waited for.
        // Stopping the reader first could leave answers uncounted.
        QTRY_COMPARE_WITH_TIMEOUT(answers.load(), 2 * kPerWriter, 5000);
        stop = true;
        reader.join();
        QCOMPARE(vpedal::violations(), 0);
    }

    void restartAfterFirmwareUpdate()
    {
        qputenv("VPEDAL_MODE", "B");
        vpedal::command("reset");
        vpedal::UsbHandle usb;
        QVERIFY(usb.openClaimed());
        QCOMPARE(writeFrame(usb, frame(0xA0, { 0, 2, 0, 0 })), 0);
        QCOMPARE(readFrame(usb), frame(0xA1, { 1 }));
        std::vector<uint8_t> data { 0, 0 };
        // resize() fills only what it adds: the first two bytes stay 0 and 512 bytes of 0x5A
        // follow. These 514 bytes alone need nine transfers, so the pedal has to join them.
        data.resize(514, 0x5A);
        QCOMPARE(writeFrame(usb, frame(0xA2, data)), 0);
        QCOMPARE(readFrame(usb), frame(0xA3, { 1 }));
        QCOMPARE(writeFrame(usb, frame(0xFF, { 0 })), 0);
        // The answer to 0xFF carries command 0xA1, the same as the answer to 0xA0.
        QCOMPARE(readFrame(usb), frame(0xA1, { 1 }));

        // The pedal reboots into its new firmware: gone, then a new enumeration in mode A.
        std::array<uint8_t, 64> packet {};
        int done = 0;
        QCOMPARE(libusb_interrupt_transfer(usb, 0x81, packet.data(), 64, &done, 1000),
            int(LIBUSB_ERROR_NO_DEVICE));
        usb.close();
        // The pedal is off the bus for a while, so the count is polled instead of read once.
        QTRY_COMPARE_WITH_TIMEOUT(deviceCount(), size_t(1), 2000);
        // openAt() comes first so that the driver can be seen attached before openClaimed() takes
        // the interface.
        QCOMPARE(usb.openAt(0), 0);
        QCOMPARE(libusb_kernel_driver_active(usb, 0), 1);
        QVERIFY(usb.openClaimed());
        QCOMPARE(writeFrame(usb, frame(0x00, {})), 0);
        std::vector<uint8_t> answer = readFrame(usb);
        QCOMPARE(answer.size(), size_t(62));
        // VPEDAL_MODE still says B and no reset was sent, so the A comes from the pedal's own
        // restart.
        QCOMPARE(char(answer[58]), 'A');
        QCOMPARE(vpedal::violations(), 0);
    }

    void stateSurvivesARestartAndFramesAreLogged()
    {
        QString state = m_dir.filePath("state.json");
        QString log = m_dir.filePath("log.jsonl");
        qputenv("VPEDAL_STATE", state.toLocal8Bit());
        qputenv("VPEDAL_LOG", log.toLocal8Bit());
        vpedal::command("reset");
        vpedal::UsbHandle usb;
        QVERIFY(usb.openClaimed());
        // Thirteen frames make one IR: numbers 0 to 11 carry 512 data bytes and a closing zero,
        // 515 bytes of payload each, and number 12 carries the name in a 50-byte field.
        for (uint8_t seq = 0; seq <= 12; ++seq) {
            std::vector<uint8_t> payload { 2, seq };
            if (seq < 12) {
                payload.resize(2 + 512, seq);
                payload.push_back(0);
            } else {
                const char name[] = "kept";
                payload.resize(2 + 50, 0);
                // Copies four characters without the terminator; the zeros from resize() end the
                // name.
                std::copy(name, name + 4, payload.begin() + 2);
            }
            QCOMPARE(writeFrame(usb, frame(0xE2, payload)), 0);
            // Each acknowledgement repeats the 2 and the sequence number and is read before the
            // next frame goes out.
            QCOMPARE(readFrame(usb), frame(0xE3, { 2, seq }));
        }
        usb.release();
        usb.close();

        // A new pedal from the same state file holds the IR.
        vpedal::command("reset");
        std::string json = vpedal::command("state");
        // 6b 65 70 74 are the bytes of "kept", so name and hex must agree.
        QVERIFY2(json.find("\"name\": \"kept\", \"nameHex\": \"6b657074\", \"flag\": 1") != std::string::npos,
            json.c_str());
        QFile file(state);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().toStdString(), json + "\n");

        QFile lines(log);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        int out = 0, in = 0;
        for (const QByteArray& line : lines.readAll().split('\n')) {
            // Splitting at line ends leaves an empty piece after the last one, which is no JSON.
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            QJsonObject o = QJsonDocument::fromJson(line, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
            QVERIFY(o.contains("t"));
            if (o.value("dir") == "out" && o.value("cmd") == "0xE2")
                ++out;
            if (o.value("dir") == "in" && o.value("cmd") == "0xE3")
                ++in;
        }
        // The log counts whole frames: a 515-byte payload takes several transfers but gives one
        // line. Twelve data frames and the name make 13 each way.
        QCOMPARE(out, 13);
        QCOMPARE(in, 13);
        QCOMPARE(vpedal::violations(), 0);
    }

    void controlSocket_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("reply");
        QTest::newRow("violations") << QStringList { "violations" } << 0 << "0\n";
        QTest::newRow("set") << QStringList { "set", "DROP_ACK", "3" } << 0 << "OK\n";
        QTest::newRow("bad value") << QStringList { "set", "DROP_ACK", "x" } << 1
                                   << "ERROR: bad value for DROP_ACK: 'x'\n";
        QTest::newRow("unknown") << QStringList { "fly" } << 1 << "ERROR: unknown command fly\n";
    }

    void controlSocket()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, reply);
        QProcess ctl;
        processwait::start(
            ctl, qEnvironmentVariable("VPEDAL_CTL"), QStringList { m_dir.filePath("control") } + args);
        QVERIFY(processwait::finished(ctl, 5000));
        QCOMPARE(ctl.exitCode(), exitCode);
        QCOMPARE(QString::fromUtf8(ctl.readAllStandardOutput()), reply);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVpedalFacade)
#include "tst_vpedalfacade.moc"
