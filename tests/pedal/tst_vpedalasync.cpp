// libusb's asynchronous transfers on the facade: how a submitted transfer
// ends, that its callback runs only inside some thread's event handling, and
// that the pedal is as strict about submitted transfers as about synchronous ones.
#include "usbhandle.h"
#include "vpedal.h"

#include <libusb-1.0/libusb.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <array>
#include <atomic>
#include <thread>

namespace {

// One transfer with its buffer and what its callback saw.
struct Probe {
    // The argument is the number of isochronous packets, which interrupt and bulk transfers don't
    // have.
    Probe()
        : transfer(libusb_alloc_transfer(0))
    {
    }
    // Frees the transfer, so a probe must not go out of scope while its transfer is in flight; the
    // pedal counts that as a fault.
    ~Probe() { libusb_free_transfer(transfer); }
    // A copy would free the transfer twice, and the transfer points at this object's buffer and at
    // the object itself.
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Sets the fields directly so that the type can vary. From submission until the callback has
    // run, the probe must stay where it is, since libusb holds its address. The length may not
    // exceed the 64 bytes of buffer.
    void fill(libusb_device_handle* h, unsigned char endpoint, int length, unsigned int timeout,
        unsigned char type = LIBUSB_TRANSFER_TYPE_INTERRUPT)
    {
        transfer->dev_handle = h;
        transfer->endpoint = endpoint;
        transfer->type = type;
        transfer->timeout = timeout;
        transfer->buffer = buffer.data();
        transfer->length = length;
        transfer->callback = onDone;
        transfer->user_data = this;
    }
    // Read atomically because the callback may be storing the flag on another thread.
    bool isDone() { return std::atomic_ref<int>(done).load(); }
    // Handles events on this thread until the callback has run (5 s at most).
    bool wait()
    {
        QElapsedTimer timer;
        timer.start();
        // One call may return after handling somebody else's transfer or after its 100 ms slice,
        // so the flag is checked again each time round.
        while (!isDone() && timer.elapsed() < 5000) {
            timeval tv { 0, 100000 };
            // Passing the flag lets libusb return early when another thread has already run this
            // probe's callback.
            libusb_handle_events_timeout_completed(nullptr, &tv, &done);
        }
        return isDone();
    }

    static void LIBUSB_CALL onDone(libusb_transfer* t)
    {
        auto* self = static_cast<Probe*>(t->user_data);
        // Stored before the flag: whoever sees done set can then read the thread id without a
        // race.
        self->thread = std::this_thread::get_id();
        std::atomic_ref<int>(self->done).store(1);
    }

    libusb_transfer* transfer;
    std::array<uint8_t, 64> buffer {};
    std::thread::id thread;
    // A plain int because libusb takes an int pointer for its completion flag; the atomic access
    // is added at each use that may race.
    int done = 0;
};

// The version request as one 64-byte OUT transfer: count byte, then the frame with its CRC.
const std::array<uint8_t, 64> versionRequest { 7, 0xAA, 0x55, 0x01, 0x00, 0x00, 0xC8, 0xCF };

// Missing keys or an empty list read as 0 through Qt's JSON defaults, so a result of 0 alone does
// not prove that the statistics were there.
int readTimeouts()
{
    const QJsonObject all
        = QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command("stats"))).object();
    return all[QStringLiteral("pedals")].toArray().at(0).toObject()[QStringLiteral("readTimeouts")].toInt();
}

} // namespace

class TestVpedalAsync : public QObject {
    Q_OBJECT

private:
    int sendVersionRequest(libusb_device_handle* handle)
    {
        // A copy, since libusb wants a writable buffer even for an OUT transfer.
        std::array<uint8_t, 64> packet = versionRequest;
        int done = 0;
        return libusb_interrupt_transfer(handle, 0x01, packet.data(), 64, &done, 100);
    }

private slots:
    // When a check fails here, QtTest runs none of the tests. The null context is libusb's default
    // one, which the whole class shares.
    void initTestCase()
    {
        QVERIFY(vpedal::loaded());
        QCOMPARE(libusb_init(nullptr), 0);
    }

    // Runs before each data row too. The tests compare exact counts of violations and time-outs,
    // so each must start from a reset pedal.
    void init()
    {
        qputenv("VPEDAL_MODE", "A");
        QCOMPARE(vpedal::command("reset"), std::string());
    }

    void cleanupTestCase() { libusb_exit(nullptr); }

    // A time-out of 0 means none in libusb, so the cancelled and unplugged rows can end in no
    // other way than the one named. The answer counts 64 bytes because the whole packet is
    // delivered, not just the frame in it.
    void inTransferEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<unsigned int>("timeout");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("length");

        QTest::newRow("the pedal's packet") << "answer" << 500u << int(LIBUSB_TRANSFER_COMPLETED) << 64;
        QTest::newRow("its time-out") << "" << 60u << int(LIBUSB_TRANSFER_TIMED_OUT) << 0;
        QTest::newRow("a cancellation") << "cancel" << 0u << int(LIBUSB_TRANSFER_CANCELLED) << 0;
        QTest::newRow("an unplug") << "unplug" << 0u << int(LIBUSB_TRANSFER_NO_DEVICE) << 0;
    }

    void inTransferEnds()
    {
        QFETCH(QString, how);
        QFETCH(unsigned int, timeout);
        QFETCH(int, status);
        QFETCH(int, length);
        // Declared before the probes, so on return they are freed first and the handle goes last.
        vpedal::UsbHandle usb;
        QVERIFY(usb.openClaimed());

        Probe in;
        in.fill(usb, 0x81, 64, timeout);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(libusb_submit_transfer(in.transfer), 0);
        // A transfer in flight can't be submitted a second time; the first submission is not
        // disturbed by the attempt.
        QCOMPARE(libusb_submit_transfer(in.transfer), int(LIBUSB_ERROR_BUSY));
        Probe out; // the request goes out asynchronously too: no event handling yet
        if (how == "answer") {
            out.fill(usb, 0x01, 64, 100);
            out.buffer = versionRequest;
            QCOMPARE(libusb_submit_transfer(out.transfer), 0);
        } else if (how == "cancel")
            QCOMPARE(libusb_cancel_transfer(in.transfer), 0);
        else if (how == "unplug")
            QCOMPARE(vpedal::command("unplug"), std::string());
        // Whatever ended it, the callback waits for someone to handle events.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout ? timeout + 20 : 20));
        // The sleep has outlasted the transfer's own time-out, 80 ms against 60 in that row, and
        // still no callback has run.
        QVERIFY(!in.isDone());
        QVERIFY(!out.isDone());

        QVERIFY(in.wait());
        QCOMPARE(int(in.transfer->status), status);
        QCOMPARE(in.transfer->actual_length, length);
        QCOMPARE(in.thread, std::this_thread::get_id());
        // Once the callback has run there is nothing left to cancel.
        QCOMPARE(libusb_cancel_transfer(in.transfer), int(LIBUSB_ERROR_NOT_FOUND));
        if (status == LIBUSB_TRANSFER_COMPLETED) {
            // Byte 0 is the count, then come two header and two length bytes, so the answer's
            // command is at 5.
            QCOMPARE(int(in.buffer[5]), 0x01);
            // The OUT callback may have run during the wait above or may still be due; this covers
            // both.
            QVERIFY(out.wait());
            QCOMPARE(int(out.transfer->status), int(LIBUSB_TRANSFER_COMPLETED));
        }
        if (status == LIBUSB_TRANSFER_TIMED_OUT) {
            QVERIFY2(timer.elapsed() >= timeout - 5, qPrintable(QString::number(timer.elapsed())));
            QCOMPARE(readTimeouts(), 1);
        }
        // Ended transfers may go out again (the unplugged device refuses it).
        const int again = libusb_submit_transfer(in.transfer);
        if (how == "unplug") {
            QCOMPARE(again, int(LIBUSB_ERROR_NO_DEVICE));
        } else {
            QCOMPARE(again, 0);
            QCOMPARE(libusb_cancel_transfer(in.transfer), 0);
            // Cleared after the cancel, which is early enough because no callback runs before
            // events are handled. With the old value left in place wait() would return at once and
            // the transfer would be freed in flight.
            in.done = 0;
            QVERIFY(in.wait());
        }
        QCOMPARE(vpedal::violations(), 0);
    }

    // One thread handles events while another waits for its own transfer:
    // the callback runs on the handling thread, and the waiter wakes with it.
    void callbackRunsWhereEventsAreHandled()
    {
        vpedal::UsbHandle usb;
        QVERIFY(usb.openClaimed());
        Probe read;
        // Submitted before the handler starts, so that thread has an unfinished transfer to wait
        // for.
        read.fill(usb, 0x81, 64, 2000);
        QCOMPARE(libusb_submit_transfer(read.transfer), 0);
        std::thread::id handlerId;
        // The handler writes handlerId, and this thread reads it only after the join.
        std::thread handler([&] {
            handlerId = std::this_thread::get_id();
            read.wait();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the handler is waiting now

        Probe write;
        write.fill(usb, 0x01, 64, 100);
        write.buffer = versionRequest;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(libusb_submit_transfer(write.transfer), 0);
        // The other thread is already handling events, so this call waits for it and returns when
        // the flag is set there.
        QVERIFY(write.wait());
        // Taken before the join, so it measures this waiter and not the end of the read.
        const qint64 took = timer.elapsed();
        handler.join();
        QCOMPARE(int(write.transfer->status), int(LIBUSB_TRANSFER_COMPLETED));
        QCOMPARE(write.transfer->actual_length, 64);
        // Submitting from this thread does not bring the callback here; it runs on the thread that
        // handles the events.
        QCOMPARE(write.thread, handlerId);
        QCOMPARE(int(read.transfer->status), int(LIBUSB_TRANSFER_COMPLETED));
        QCOMPARE(int(read.buffer[5]), 0x01);
        // Well below the read's time-out of 2000 ms and the 5 s limit of wait(), so a waiter that
        // merely ran into either would fail.
        QVERIFY2(took < 1000, qPrintable(QString::number(took)));
        QCOMPARE(vpedal::violations(), 0);
    }

    // The submitted column is the return value of the submission. A status of -1 marks the rows
    // where that already fails, so no callback is expected.
    void submittedTransfersAreChecked_data()
    {
        QTest::addColumn<bool>("claim");
        QTest::addColumn<int>("endpoint");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("submitted");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("violation");

        const int interrupt = LIBUSB_TRANSFER_TYPE_INTERRUPT;
        QTest::newRow("unclaimed interface")
            << false << 0x81 << interrupt << 64 << int(LIBUSB_ERROR_IO) << -1 << "not claimed";
        QTest::newRow("bulk") << true << 0x81 << int(LIBUSB_TRANSFER_TYPE_BULK) << 64 << int(LIBUSB_ERROR_IO)
                              << -1 << "bulk transfer";
        QTest::newRow("other endpoint")
            << true << 0x82 << interrupt << 64 << int(LIBUSB_ERROR_NOT_FOUND) << -1 << "endpoint 0x82";
        // As with a real URB: accepted, and it fails when the packet comes, which is lost.
        QTest::newRow("short IN buffer") << true << 0x81 << interrupt << 32 << 0
                                         << int(LIBUSB_TRANSFER_OVERFLOW) << "IN transfer of 32 bytes";
    }

    void submittedTransfersAreChecked()
    {
        QFETCH(bool, claim);
        QFETCH(int, endpoint);
        QFETCH(int, type);
        QFETCH(int, length);
        QFETCH(int, submitted);
        QFETCH(int, status);
        QFETCH(QString, violation);
        vpedal::UsbHandle usb;
        // openAt(0) opens the device without claiming its interface, which is the fault that row
        // is about.
        QVERIFY(claim ? usb.openClaimed() : usb.openAt(0) == 0);
        // The accepted row needs an answer waiting in the pedal, as the overflow shows up when a
        // packet arrives.
        if (status != -1)
            QCOMPARE(sendVersionRequest(usb), 0);
        Probe probe;
        probe.fill(usb, uint8_t(endpoint), length, 200, uint8_t(type));
        QCOMPARE(libusb_submit_transfer(probe.transfer), submitted);
        if (status != -1) {
            QVERIFY(probe.wait());
            QCOMPARE(int(probe.transfer->status), status);
            // Nothing is reported as received, not even the 32 bytes that would have fitted.
            QCOMPARE(probe.transfer->actual_length, 0);
        }
        const QString v = QString::fromStdString(vpedal::command("violations"));
        // The report begins with the number of violations. Checking for exactly 1 also shows that
        // the version request sent beforehand was not counted.
        QVERIFY2(v.startsWith("1\n") && v.contains(violation), qPrintable(v));
    }

    // The program's link must never do either: the pedal counts them as faults.
    void freeOrCloseUnderATransfer()
    {
        vpedal::UsbHandle usb;
        QVERIFY(usb.openClaimed());
        // A bare transfer and not a Probe, whose destructor would free it a second time.
        libusb_transfer* t = libusb_alloc_transfer(0);
        std::array<uint8_t, 64> buffer {};
        // No callback and no time-out, so the transfer stays in flight until it is freed.
        libusb_fill_interrupt_transfer(t, usb, 0x81, buffer.data(), 64, nullptr, nullptr, 0);
        QCOMPARE(libusb_submit_transfer(t), 0);
        libusb_free_transfer(t);
        QString v = QString::fromStdString(vpedal::command("violations"));
        QVERIFY2(v.startsWith("1\n") && v.contains("freed while in flight"), qPrintable(v));

        Probe probe;
        probe.fill(usb, 0x81, 64, 0);
        QCOMPARE(libusb_submit_transfer(probe.transfer), 0);
        // Released and closed while the probe's transfer is still out, which is the second fault.
        usb.release();
        usb.close();
        // Events belong to the default context and not to the handle, so the callback can still be
        // delivered after the close.
        QVERIFY(probe.wait());
        QCOMPARE(int(probe.transfer->status), int(LIBUSB_TRANSFER_NO_DEVICE));
        v = QString::fromStdString(vpedal::command("violations"));
        // There is no reset between the two halves, so the count includes the earlier fault.
        QVERIFY2(v.startsWith("2\n") && v.contains("closed with a transfer in flight"), qPrintable(v));
    }
};

QTEST_GUILESS_MAIN(TestVpedalAsync)
#include "tst_vpedalasync.moc"
