// The application worker against the virtual pedal: the start-up requests,
// a delete, and IR uploads checked on the wire (the pedal's frame log) and in
// what the pedal stored, with every way a run ends.
#include "common/pedalmodel.h"
#include "common/qzkbaselibusb.h"
#include "irfixtures.h"
#include "testframes.h"
#include "usb/datainfo.h"
#include "usb/qdataanalysis.h"
#include "usb/qusbwritethread.h"
#include "vpedal.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

namespace {

// One progress signal of the worker, kept as it arrived. The default comparison covers progress,
// path and kind together, so comparing a list of these checks the order and the content of a whole
// run.
struct Report {
    int progress;
    QString path;
    int kind;
    bool operator==(const Report&) const = default;
};

// One frame from the pedal's log, with out set for host to pedal. Byte 4 is the command code, byte
// 5 the slot and byte 6 the packet number, though the last two carry that meaning only in upload
// frames. A frame too short to have the byte gives -1, which no real byte can equal.
struct LoggedFrame {
    bool out;
    QByteArray bytes;
    // Without the quint8 cast a signed char would turn 0xE2 into -30, and the comparison with 0xE2
    // would never match.
    int code() const { return bytes.size() > 4 ? quint8(bytes[4]) : -1; }
    int seq() const { return bytes.size() > 6 ? quint8(bytes[6]) : -1; }
    int slot() const { return bytes.size() > 5 ? quint8(bytes[5]) : -1; }
};

// A worker whose stop is requested the moment a given acknowledgement comes
// in, the way the window's destruction requests it during a run.
class StoppableWorker : public QUsbWriteThread {
public:
    // Set by the test thread and read on the receive thread, hence atomic. The default -1 matches
    // no packet number, since a byte is 0 to 255.
    std::atomic<int> stopOnAck { -1 };

    // The receive thread calls DealData through the vtable: it has to be
    // stopped before this class's part of the object goes.
    ~StoppableWorker() override { shutdownThreads(); }

    void DealData(std::vector<unsigned char> Data) override
    {
        // The flag goes up before the base class handles the acknowledgement. In the other order
        // the worker could already have gone on to the next packet before it saw the stop.
        if (Data.size() > 6 && Data[4] == 0xE3 && Data[6] == stopOnAck)
            m_stop = true;
        QUsbWriteThread::DealData(Data);
    }
};

} // namespace

// Lets a Report be a column type in runEnds_data() and be read back with QFETCH. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Report)

namespace QTest {
// Makes a failed QCOMPARE print the report's values. QTest releases the text with delete[], so it
// must come from qstrdup.
template <> char* toString(const Report& r)
{
    return qstrdup(
        QStringLiteral("(%1, \"%2\", %3)").arg(r.progress).arg(r.path).arg(r.kind).toUtf8().constData());
}
}

class TestIrUpload : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_log;
    int m_run = 0;
    std::unique_ptr<QZKBaseLibusb> m_link;
    std::unique_ptr<StoppableWorker> m_worker;
    std::unique_ptr<QDataAnalysis> m_decoder;
    // Filled by a slot that runs on the test thread, so it needs no lock, but it grows only while
    // that thread's event loop is turning.
    QList<Report> m_reports;
    int m_expectedViolations = 0;

    QString file(const QString& name) const { return m_dir.filePath(name); }

    // Judges by the last report alone. A progress of 100 is not enough: a successful run emits {
    // 100, "", 0 } while still in progress and only then its final report.
    bool finished() const
    {
        return !m_reports.isEmpty() && m_reports.last().kind != QUsbWriteThread::MSG_IMPORT_PROGRESS;
    }

    // Starts a run and waits for its final report (instant pedal: well under a second).
    void runImport(unsigned char slot, QList<QString> paths, int timeoutMs = 10000)
    {
        // A final report left from an earlier run would make finished() true at once.
        m_reports.clear();
        m_worker->startImportIrData(slot, paths);
        // The wait has to keep processing events, because the reports are delivered through this
        // thread's event loop.
        QTRY_VERIFY_WITH_TIMEOUT(finished(), timeoutMs);
    }

    // Reads the whole log again on each call, one JSON object per line, and keeps the frames in
    // log order. The log covers the whole test, so it includes the handshake and the frames of
    // earlier runs. A log that can't be opened gives an empty list.
    QList<LoggedFrame> logged() const
    {
        QList<LoggedFrame> frames;
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly))
            return frames;
        while (!f.atEnd()) {
            const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
            const QString dir = o.value("dir").toString();
            // Lines with another direction, and lines that don't parse and so have none, are
            // passed over.
            if (dir == "out" || dir == "in")
                frames << LoggedFrame { dir == "out",
                    QByteArray::fromHex(o.value("hex").toString().toLatin1()) };
        }
        return frames;
    }

    // Counts add up over all runs of a test: a failed run of 2 packets followed by a full one of
    // 13 gives 15.
    QList<LoggedFrame> uploadFrames() const
    {
        QList<LoggedFrame> out;
        for (const LoggedFrame& f : logged())
            if (f.out && f.code() == 0xE2)
                out << f;
        return out;
    }

    QJsonObject pedalState() const
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command("state"))).object();
    }

    // The samples the pedal stored for a slot, from its state.
    std::vector<unsigned int> storedSamples(int slot) const
    {
        // Entries are matched by their slot field and not by their place in the array. A slot
        // without an entry gives an empty vector.
        for (const QJsonValue& v : pedalState().value("irs").toArray()) {
            if (v.toObject().value("slot").toInt() != slot)
                continue;
            const QByteArray raw = QByteArray::fromHex(v.toObject().value("samples").toString().toLatin1());
            std::vector<unsigned int> words;
            // Three bytes make one sample, highest byte first: 7F FF F7 becomes 0x7FFFF7. An
            // incomplete triple at the end is ignored.
            for (qsizetype i = 0; i + 2 < raw.size(); i += 3)
                words.push_back(quint8(raw[i]) << 16 | quint8(raw[i + 1]) << 8 | quint8(raw[i + 2]));
            return words;
        }
        return {};
    }

    // Unlike storedSamples(), this goes by the place in the positions array. An index past its end
    // gives an empty string.
    QString storedName(int position) const
    {
        return pedalState().value("positions").toArray().at(position).toObject().value("name").toString();
    }

    // Every upload packet but an upload's first goes out only once the
    // previous one's acknowledgement has been delivered: one packet in flight.
    static bool lockStep(const QList<LoggedFrame>& frames)
    {
        int lastAck = -1;
        for (const LoggedFrame& f : frames) {
            if (!f.out && f.code() == 0xE3) {
                lastAck = f.seq();
            } else if (f.out && f.code() == 0xE2) {
                // Packet 0 is exempt because it starts a new file or run and has no predecessor.
                // Packet 5, for example, needs 4 as the latest acknowledgement.
                if (f.seq() > 0 && lastAck != f.seq() - 1)
                    return false;
                // Each acknowledgement releases one packet only. Resetting it here makes a second
                // packet sent without a new acknowledgement fail the check.
                lastAck = -1;
            }
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(vpedal::loaded(), "the virtual pedal is not preloaded");
        QVERIFY(m_dir.isValid());
        qRegisterMetaType<Report>();
    }

    void init()
    {
        // A fresh pedal and a fresh log for every test.
        m_log = file(QStringLiteral("pedal-%1.log").arg(++m_run));
        qputenv("VPEDAL_LOG", m_log.toLocal8Bit());
        for (const char* name : { "VPEDAL_DROP_ACK", "VPEDAL_DELAY_ACK", "VPEDAL_TIMING", "VPEDAL_STATE" })
            qunsetenv(name);
        QCOMPARE(QString::fromStdString(vpedal::command("reset")), QString());
        m_expectedViolations = 0;
        m_reports.clear();

        m_link = std::make_unique<QZKBaseLibusb>();
        m_link->setDeviceType(DEVICE_HID);
        m_worker = std::make_unique<StoppableWorker>();
        m_worker->setLibusb(m_link.get());
        m_decoder = std::make_unique<QDataAnalysis>();
        m_decoder->setWriteThread(m_worker.get());
        // Reports cross to this thread queued, as they reach the window.
        connect(m_worker.get(), &QUsbWriteThread::emitImportIrProgress, this,
            [this](int progress, QString path, int kind) {
                m_reports << Report { progress, path, kind };
            });
        QCOMPARE(int(m_worker->openUsbConnect(
                     Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode))),
            2);
        m_worker->startReceiveThread();
    }

    void cleanup()
    {
        // The worker goes first: its destructor stops the threads, and it was given plain pointers
        // to the link, which must outlive it. The violations are read last, so that whatever
        // closing the link causes is counted too.
        m_worker.reset();
        m_decoder.reset();
        m_link.reset();
        const std::string violations = vpedal::command("violations");
        QVERIFY2(vpedal::violations() == m_expectedViolations, violations.c_str());
    }

    void startupRequestsAndDelete()
    {
        // The spies are in place before anything is requested, so no answer can be missed.
        QSignalSpy shown(m_decoder.get(), &QDataAnalysis::emitShowIRFileName);
        QSignalSpy deleted(m_decoder.get(), &QDataAnalysis::emitDeleteIR);
        m_worker->RequestDeviceData();
        m_worker->SendRequestIRStatus();
        QTRY_COMPARE(shown.count(), 1);
        for (int i = 0; i < DataInfo::IrCount; ++i)
            QCOMPARE(QString::fromUtf8(m_decoder->dataInfo()->irName(i)), storedName(i));

        // The index differs from the position deleted below, so the check can tell that the signal
        // carries 2, the index set here, and not 1.
        m_decoder->SetIndex(2);
        // Spoils the decoder's copy of the name, so that finding the right one afterwards proves
        // the delete refreshed it.
        std::memset(m_decoder->dataInfo()->m_irNames[1], 'x', DataInfo::IrNameSize);
        m_worker->SendDeleteIr(1);
        QTRY_COMPARE(deleted.count(), 1);
        QCOMPARE(deleted.first().first().toInt(), 2);
        QCOMPARE(m_decoder->dataInfo()->irName(1), std::string("A15 1x12"));

        // The first two expected frames are identical because the device data request has the same
        // bytes as the handshake's version request. The 01 that ends E401 is the position given to
        // SendDeleteIr().
        QList<QByteArray> sent;
        for (const LoggedFrame& f : logged())
            if (f.out)
                sent << f.bytes;
        // The handshake's version request, then the three commands.
        QCOMPARE(sent,
            (QList<QByteArray> { QByteArray::fromHex("AA55010000C8CF"), QByteArray::fromHex("AA55010000C8CF"),
                testframes::withChecksum(QByteArray::fromHex("AA550200EC01")),
                testframes::withChecksum(QByteArray::fromHex("AA550200E401")) }));
    }

    // One file into wire slot 1: the thirteen frames byte for byte, the
    // progress series, and the samples the pedal stored.
    void importOneFile()
    {
        const QString path = file("clean.ir.wav");
        QVERIFY(irfixtures::writeWav(path, 1));
        const std::vector<unsigned int> samples = irfixtures::expectedSamples(path);
        QCOMPARE(samples.size(), size_t(2048));

        runImport(1, { path });

        // Each of the 12 sample packets adds 6, up to 72, and the name packet brings it to 92.
        // That value is reported twice before the closing 100.
        QList<Report> expected;
        for (int p : { 6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 66, 72, 92, 92 })
            expected << Report { p, path, 0 };
        expected << Report { 100, QString(), 0 } << Report { 100, path, 2 };
        QCOMPARE(m_reports, expected);

        const QList<LoggedFrame> frames = uploadFrames();
        QCOMPARE(frames.size(), 13);
        for (int seq = 0; seq < 12; ++seq) {
            const QByteArray& f = frames[seq].bytes;
            QCOMPARE(f.size(), 522);
            // Bytes 2 and 3 are the length, low byte first, counted from the code up to the
            // checksum: 0x0204 is 516, made of code, slot, packet number, 512 data bytes and a
            // zero. With 4 bytes before and 2 checksum bytes after, the frame has 522.
            QCOMPARE(f.left(7), QByteArray::fromHex("AA550402E201") + char(seq));
            // The 2048 samples go out in four groups of 512, each as three packets holding the
            // high, middle and low bytes. Packet 4 is group 1 with shift 8: the middle bytes of
            // samples 512 to 1023.
            const int group = seq / 3, shift = 16 - 8 * (seq % 3);
            for (int m = 0; m < 512; ++m)
                QCOMPARE(quint8(f[7 + m]), quint8(samples[512 * group + m] >> shift));
            QCOMPARE(f[519], '\0');
            QCOMPARE(f, testframes::withChecksum(f.left(520)));
        }
        const QByteArray name = frames[12].bytes;
        QCOMPARE(name.size(), 59);
        // The length here is 0x35, or 53: code, slot, packet number and 50 name bytes. 0C is
        // packet number 12.
        QCOMPARE(name.left(7), QByteArray::fromHex("AA553500E2010C"));
        QCOMPARE(name.mid(7, 50), QByteArray("clean.ir").leftJustified(50, '\0'));
        QVERIFY(lockStep(logged()));

        QCOMPARE(storedSamples(1), samples);
        QCOMPARE(storedName(1), QStringLiteral("clean.ir"));
        // A completed run leaves no acknowledgement number behind, unlike a failed or stopped one.
        QCOMPARE(m_worker->lastAckIndex(), -1);
    }

    void irName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("last extension only") << "clean.ir.wav" << QByteArray("clean.ir");
        QTest::newRow("no dot") << "noextension" << QByteArray("noextension");
        QTest::newRow("only a leading dot") << ".wav" << QByteArray();
        QTest::newRow("60 bytes cut to 50") << QString(60, 'n') + ".wav" << QByteArray(50, 'n');
        // The literal is split because a hex escape takes every hex digit that follows: the c of
        // "cke" would become part of \xBC.
        QTest::newRow("UTF-8") << QString::fromUtf8("Br\xC3\xBC"
                                                    "cke 4x12.wav")
                               << QByteArray("Br\xC3\xBC"
                                             "cke 4x12");
        // A character that would straddle byte 50 is left out whole, so the
        // pedal never holds half a character.
        const QString u2 = QString::fromUtf8("\xC3\xBC"); // 2 bytes
        const QString u3 = QString::fromUtf8("\xE2\x82\xAC"); // 3 bytes
        const QString u4 = QString::fromUtf8("\xF0\x9F\x8E\xB8"); // 4 bytes
        // Builds a name of ascii one-byte letters plus the tail, and expects the first kept bytes
        // of its UTF-8 form. With 48 letters and a 3-byte character the name has 51 bytes, so the
        // character is dropped and 48 remain. With 47 it ends exactly at 50 and stays, and only
        // the x after it is cut.
        const auto row = [](const char* tag, int ascii, const QString& tail, int kept) {
            QTest::newRow(tag) << QString(ascii, 'a') + tail + ".wav"
                               << (QString(ascii, 'a') + tail).toUtf8().left(kept);
        };
        row("2-byte character ends at byte 50", 48, u2 + "x", 50);
        row("2-byte character straddles byte 50", 49, u2, 49);
        row("3-byte character ends at byte 50", 47, u3 + "x", 50);
        row("3-byte character from byte 49", 48, u3, 48);
        row("3-byte character from byte 50", 49, u3, 49);
        row("4-byte character ends at byte 50", 46, u4 + "x", 50);
        row("4-byte character from byte 48", 47, u4, 47);
        row("4-byte character from byte 50", 49, u4, 49);
        // One letter and 40 two-byte characters make 81 bytes. Characters end at 3, 5 and so on up
        // to 49, and the next would end at 51, so 49 bytes are kept.
        row("run of 2-byte characters", 1, QString(40, u2.at(0)), 49);
    }

    // Sent as 50 bytes, zero-filled, without a terminating zero when full.
    void irName()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, name);
        const QString path = file(fileName);
        QVERIFY(irfixtures::writeWav(path, 2));
        runImport(0, { path });
        QCOMPARE(m_reports.last(), (Report { 100, path, 2 }));
        const QList<LoggedFrame> frames = uploadFrames();
        QCOMPARE(frames.size(), 13);
        QCOMPARE(frames[12].bytes.mid(7, 50), name.leftJustified(50, '\0'));
    }

    // A file the WAV reader refuses is tried as a .Gir container: 1024
    // samples, so the last two sample groups go out as zeros.
    void importGirContainer()
    {
        std::vector<float> floats(1024);
        for (size_t i = 0; i < floats.size(); ++i)
            floats[i] = float(std::sin(0.03 * double(i)) * std::exp(-double(i) / 300.0));
        // Two fixed values pin the conversion down without relying on the fixture's own
        // calculation. Full scale gives 0x7FFFF7, not 0x7FFFFF. For -0.25, a quarter of 2^23 is
        // 0x200000, which negated in 24-bit two's complement is 0xE00000.
        floats[1] = 1.0f;
        floats[2] = -0.25f;
        const QString path = file("room.wav"); // the extension does not decide
        QVERIFY(irfixtures::writeGir(path, floats));
        const std::vector<unsigned int> samples = irfixtures::expectedSamples(path);
        QCOMPARE(samples[1], 0x7FFFF7u);
        QCOMPARE(samples[2], 0xE00000u);

        runImport(2, { path });
        QCOMPARE(m_reports.last(), (Report { 100, path, 2 }));
        const QList<LoggedFrame> frames = uploadFrames();
        QCOMPARE(frames.size(), 13);
        // Packets 6 to 11 carry groups 2 and 3, samples 1024 to 2047. The 513 bytes compared are
        // the 512 data bytes and the zero that follows them.
        for (int seq = 6; seq < 12; ++seq)
            QCOMPARE(frames[seq].bytes.mid(7, 513), QByteArray(513, '\0'));
        QCOMPARE(storedSamples(2), samples);
        QCOMPARE(storedName(2), QStringLiteral("room"));
    }

    void runEnds_data()
    {
        // sentSlots has one entry for each file that goes out, firstReports is only the beginning
        // of the expected series, and lastReport is the final one.
        QTest::addColumn<QStringList>("files"); // "-" an unreadable file, "?" a missing one
        QTest::addColumn<int>("slot");
        QTest::addColumn<QList<int>>("sentSlots");
        QTest::addColumn<QList<Report>>("firstReports");
        QTest::addColumn<Report>("lastReport");

        const auto p = [this](const QString& n) { return file(n); };
        QTest::newRow("empty list") << QStringList() << 0 << QList<int>() << QList<Report> { { 0, "", 3 } }
                                    << Report { 0, "", 3 };
        QTest::newRow("missing file: nothing sent, failed")
            << QStringList { "?" } << 0 << QList<int>() << QList<Report> { { 100, p("?"), 3 } }
            << Report { 100, p("?"), 3 };
        QTest::newRow("no reader takes it: nothing sent, failed")
            << QStringList { "-" } << 1 << QList<int>() << QList<Report> { { 100, p("-"), 3 } }
            << Report { 100, p("-"), 3 };
        // With two files each has a share of 50. The skipped one uses up its share silently, so
        // the first packet of a.wav reports 50 + 3. The final report still names the first path in
        // the list, although that file was not sent.
        QTest::newRow("unreadable first file skipped without a report")
            << QStringList { "-", "a.wav" } << 2 << QList<int> { 2 }
            << QList<Report> { { 53, p("a.wav"), 0 } } << Report { 100, p("-"), 2 };
        // Packet steps are halved with two files, 3 where a single file has 6.
        QTest::newRow("two files into consecutive slots")
            << QStringList { "a.wav", "b.wav" } << 0 << QList<int> { 0, 1 }
            << QList<Report> { { 3, p("a.wav"), 0 }, { 6, p("a.wav"), 0 }, { 9, p("a.wav"), 0 } }
            << Report { 100, p("a.wav"), 2 };
        // The run stops after slot 11, one past the pedal's last IR position,
        // which the pedal acknowledges without storing anything.
        QTest::newRow("two files from slot 11: the second is not sent")
            << QStringList { "a.wav", "b.wav" } << 11 << QList<int> { 11 }
            << QList<Report> { { 3, p("a.wav"), 0 } } << Report { 100, p("a.wav"), 2 };
    }

    void runEnds()
    {
        QFETCH(QStringList, files);
        QFETCH(int, slot);
        QFETCH(QList<int>, sentSlots);
        QFETCH(QList<Report>, firstReports);
        QFETCH(Report, lastReport);

        QList<QString> paths;
        int seed = 10;
        for (const QString& name : files) {
            // Only "-" and ordinary names are written to disk; "?" is left missing. Each WAV gets
            // its own seed.
            const QString path = file(name);
            if (name == "-")
                QVERIFY(irfixtures::writeFile(path, QByteArray("RIFF....WAVE this is not an IR")));
            else if (name != "?")
                QVERIFY(irfixtures::writeWav(path, ++seed));
            paths << path;
        }
        runImport(static_cast<unsigned char>(slot), paths);
        QCOMPARE(m_reports.mid(0, firstReports.size()), firstReports);
        QCOMPARE(m_reports.last(), lastReport);

        const QList<LoggedFrame> frames = uploadFrames();
        QCOMPARE(frames.size(), 13 * sentSlots.size());
        for (int i = 0; i < frames.size(); ++i) {
            // Thirteen frames belong to each file, so frame 14 is packet 1 of the second file.
            QCOMPARE(frames[i].slot(), sentSlots[i / 13]);
            QCOMPARE(frames[i].seq(), i % 13);
        }
        QVERIFY(lockStep(logged()));
        if (lastReport.kind == QUsbWriteThread::MSG_IMPORT_DONE) {
            QCOMPARE(m_reports.at(m_reports.size() - 2), (Report { 100, QString(), 0 }));
            QCOMPARE(m_worker->lastAckIndex(), -1);
        }
    }

    // A packet whose acknowledgement never comes ends the run after 5000 ms;
    // the next run then waits for its own acknowledgements again, not the
    // one the failed run left behind.
    void unacknowledgedPacket()
    {
        const QString path = file("a.wav");
        QVERIFY(irfixtures::writeWav(path, 3));
        // Packet 1 is the one left unacknowledged, so the run gets a normal first step before it
        // stalls.
        QCOMPARE(QString::fromStdString(vpedal::command("set DROP_ACK 1")), QString());
        QElapsedTimer timer;
        timer.start();
        runImport(0, { path }, 15000);
        QVERIFY(timer.elapsed() >= QUsbWriteThread::AckTimeoutMs);
        // Progress counts packets written, not acknowledged: packet 1 reports 12 although its
        // acknowledgement never comes. The failure repeats that value with an empty path.
        QCOMPARE(m_reports, (QList<Report> { { 6, path, 0 }, { 12, path, 0 }, { 12, QString(), 3 } }));
        QCOMPARE(uploadFrames().size(), 2);
        QCOMPARE(m_worker->lastAckIndex(), 0);

        QCOMPARE(QString::fromStdString(vpedal::command("set DROP_ACK")), QString());
        // The failed run left 0 as its last acknowledgement. Holding back the new packet 0's
        // acknowledgement for 300 ms gives a worker that trusted the old number time to send
        // packet 1 early, which lockStep() would detect.
        QCOMPARE(QString::fromStdString(vpedal::command("set DELAY_ACK 0:300")), QString());
        runImport(0, { path });
        QCOMPARE(m_reports.last(), (Report { 100, path, 2 }));
        QCOMPARE(uploadFrames().size(), 15);
        QVERIFY(lockStep(logged()));
    }

    // Pulling the plug while the worker waits ends the run at once, long
    // before the acknowledgement time-out would.
    void unplugDuringImport()
    {
        const QString path = file("a.wav");
        QVERIFY(irfixtures::writeWav(path, 4));
        // Holding back packet 5's acknowledgement keeps the worker waiting long enough for the
        // unplug to fall inside that wait. The report of 36, six packets of 6, shows that packet 5
        // has gone out.
        QCOMPARE(QString::fromStdString(vpedal::command("set DELAY_ACK 5:4000")), QString());
        QSignalSpy lost(m_worker.get(), &QZKBaseWriteThread::emitDeviceLostConnect);
        QList<QString> paths { path };
        m_worker->startImportIrData(0, paths);
        QTRY_VERIFY(m_reports.contains(Report { 36, path, 0 }));
        QCOMPARE(QString::fromStdString(vpedal::command("unplug")), QString());
        // The limit of 3000 ms is below both the 4000 ms delay and the 5000 ms time-out, so only
        // the loss of the pedal can end the run in time.
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 3000);
        QCOMPARE(m_reports.last(), (Report { 36, QString(), 3 }));
        QTRY_COMPARE(lost.count(), 1);
        QCOMPARE(uploadFrames().size(), 6);
    }

    // A stop ends the run with kind 1, reporting the file's whole share, and
    // sends nothing more: asked for with the last acknowledgement of a group
    // (the worker may see the stop before or after that acknowledgement), or
    // while the worker waits for one the pedal holds back.
    void stop_data()
    {
        QTest::addColumn<int>("stopOnAck"); // -1: stopped while packet 4 waits for its acknowledgement
        QTest::addColumn<QList<int>>("progress");
        QTest::addColumn<int>("lastAck");

        QTest::newRow("with the last acknowledgement of a group") << 2 << QList<int> { 6, 12, 18 } << 2;
        QTest::newRow("while an acknowledgement is held back") << -1 << QList<int> { 6, 12, 18, 24, 30 } << 3;
    }

    void stop()
    {
        QFETCH(int, stopOnAck);
        QFETCH(QList<int>, progress);
        QFETCH(int, lastAck);
        const QString path = file("a.wav");
        QVERIFY(irfixtures::writeWav(path, 5));
        m_reports.clear();
        if (stopOnAck >= 0) {
            m_worker->stopOnAck = stopOnAck;
            runImport(0, { path });
        } else {
            QCOMPARE(QString::fromStdString(vpedal::command("set DELAY_ACK 4:20000")), QString());
            QList<QString> paths { path };
            m_worker->startImportIrData(0, paths);
            QTRY_VERIFY(m_reports.contains(Report { progress.last(), path, 0 }));
            m_worker->requestStop();
            QTRY_VERIFY(finished());
        }
        QList<Report> expected;
        for (int p : progress)
            expected << Report { p, path, 0 };
        expected << Report { progress.last() + 100, path, 1 };
        QCOMPARE(m_reports, expected);
        QCOMPARE(m_worker->lastError().kind(), PedalError::Kind::Stopped);
        QCOMPARE(uploadFrames().size(), progress.size());
        // The receive thread stores the acknowledgement it passes on right after the stop.
        QTRY_COMPARE(m_worker->lastAckIndex(), lastAck);
        if (stopOnAck < 0)
            return;

        // The worker takes a new run afterwards.
        m_worker->stopOnAck = -1;
        runImport(0, { path });
        QCOMPARE(m_reports.last(), (Report { 100, path, 2 }));
    }
};

QTEST_GUILESS_MAIN(TestIrUpload)
#include "tst_irupload.moc"
