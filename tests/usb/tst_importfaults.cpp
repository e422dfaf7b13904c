// A pulled cable and a pedal that stops answering at every moment of an IR
// import: when each of the 13 packets has been taken and its acknowledgement
// not yet delivered, and right after each acknowledgement. Every row ends with
// exactly one final report, one loss report for a pulled cable and none for
// silence, no frame after the fault, and a worker that takes the next import.
#include "common/qzkbaselibusb.h"
#include "faultrig.h"
#include "irfixtures.h"
#include "usb/qusbwritethread.h"
#include "vpedal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using Worker = faultrig::StrikeOnAnswer<QUsbWriteThread>;

struct Report {
    int progress;
    QString path;
    int kind;
    faultrig::Clock::time_point at;
};

// Progress after each of the 13 packets of a one-file run.
constexpr int Progress[13] = { 6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 66, 72, 92 };

QString kindText(int kind)
{
    switch (kind) {
    case QUsbWriteThread::MSG_IMPORT_PROGRESS:
        return QStringLiteral("progress");
    case QUsbWriteThread::MSG_IMPORT_STOPPED:
        return QStringLiteral("stopped");
    case QUsbWriteThread::MSG_IMPORT_DONE:
        return QStringLiteral("done");
    case QUsbWriteThread::MSG_IMPORT_FAILED:
        return QStringLiteral("failed");
    }
    return QString::number(kind);
}

} // namespace

class TestImportFaults : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_log;
    QString m_path;
    int m_run = 0;
    std::unique_ptr<QZKBaseLibusb> m_link;
    std::unique_ptr<Worker> m_worker;
    QList<Report> m_reports;
    int m_handshakeFrames = 0;

    bool finished() const
    {
        return !m_reports.isEmpty() && m_reports.last().kind != QUsbWriteThread::MSG_IMPORT_PROGRESS;
    }
    int finalReports() const
    {
        int n = 0;
        for (const Report& r : m_reports)
            n += r.kind != QUsbWriteThread::MSG_IMPORT_PROGRESS;
        return n;
    }

    void start()
    {
        m_reports.clear();
        QList<QString> paths { m_path };
        m_worker->startImportIrData(1, paths);
    }

    bool reopen()
    {
        if (m_worker->openUsbConnect(1155, 22275, 200, "LP07") != 2)
            return false;
        m_worker->startReceiveThread();
        return true;
    }

    QString storedName(int position) const
    {
        const QJsonObject state
            = QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command("state"))).object();
        return state.value("positions").toArray().at(position).toObject().value("name").toString();
    }

    // The worker is idle and takes the next import, which the pedal stores whole.
    void importAgain(const char* name)
    {
        const QString next = m_dir.filePath(QString::fromLatin1(name) + ".wav");
        QVERIFY(irfixtures::writeWav(next, 7));
        m_reports.clear();
        QList<QString> paths { next };
        m_worker->startImportIrData(1, paths);
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 10000);
        QCOMPARE(m_reports.last().kind, int(QUsbWriteThread::MSG_IMPORT_DONE));
        QCOMPARE(m_reports.last().path, next);
        QCOMPARE(storedName(1), QString::fromLatin1(name));
    }

    // Nothing more comes once the final report is in: no report, no frame.
    void checkQuietAfterFinal(int framesTaken)
    {
        const int reports = int(m_reports.size());
        QTest::qWait(150);
        QCOMPARE(int(m_reports.size()), reports);
        QCOMPARE(int(faultrig::outFrames(faultrig::readLog(m_log)).size()) - m_handshakeFrames, framesTaken);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(vpedal::loaded(), "the virtual pedal is not preloaded");
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath("room.wav");
        QVERIFY(irfixtures::writeWav(m_path, 3));
    }

    void init()
    {
        m_log = m_dir.filePath(QStringLiteral("pedal-%1.log").arg(++m_run));
        qputenv("VPEDAL_LOG", m_log.toLocal8Bit());
        QCOMPARE(QString::fromStdString(vpedal::command("reset")), QString());
        m_reports.clear();

        m_link = std::make_unique<QZKBaseLibusb>();
        m_link->setDeviceType(DEVICE_HID);
        m_worker = std::make_unique<Worker>();
        m_worker->setLibusb(m_link.get());
        // Queued to this thread, as the reports reach the window.
        connect(m_worker.get(), &QUsbWriteThread::emitImportIrProgress, this,
            [this](int progress, QString path, int kind) {
                m_reports << Report { progress, path, kind, faultrig::Clock::now() };
            });
        QVERIFY(reopen());
        // The handshake's version request is not part of the import.
        m_handshakeFrames = int(faultrig::outFrames(faultrig::readLog(m_log)).size());
    }

    void cleanup()
    {
        m_worker.reset();
        m_link.reset();
        // Reports a run left queued must not reach the next row.
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        const std::string violations = vpedal::command("violations");
        QVERIFY2(violations == "0", violations.c_str());
    }

    void cableDuringImport_data()
    {
        QTest::addColumn<int>("packet");
        QTest::addColumn<bool>("afterAck");
        for (int p = 0; p < 13; ++p) {
            QTest::addRow("packet %d taken, cut before its ack", p) << p << false;
            QTest::addRow("packet %d acknowledged, then cut", p) << p << true;
        }
    }

    // The loss ends the wait at once; the run ends failed, unless the last
    // acknowledgement was in: the pedal then has the IR and the run is done.
    void cableDuringImport()
    {
        QFETCH(int, packet);
        QFETCH(bool, afterAck);
        QSignalSpy lost(m_worker.get(), &QZKBaseWriteThread::emitDeviceLostConnect);
        // Armed on the acknowledgement before the moment (the first packet has none).
        if (afterAck)
            m_worker->arm(packet + 1, "unplug");
        else
            m_worker->arm(packet, "set UNPLUG_AFTER 1");
        start();
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 3000);
        const qint64 ms = faultrig::msBetween(m_worker->struckAt(), m_reports.last().at);
        QTRY_COMPARE(lost.count(), 1);

        const bool done = afterAck && packet == 12;
        const Report last = m_reports.last();
        QCOMPARE(finalReports(), 1);
        QCOMPARE(last.kind, int(done ? QUsbWriteThread::MSG_IMPORT_DONE : QUsbWriteThread::MSG_IMPORT_FAILED));
        // After an acknowledgement the worker goes on to the next packet, whose write fails.
        const int reached = afterAck && packet < 12 ? packet + 1 : packet;
        if (!done)
            QCOMPARE(last.progress, Progress[reached]);

        const QList<faultrig::LogEntry> log = faultrig::readLog(m_log);
        QCOMPARE(int(faultrig::outFrames(log).size()) - m_handshakeFrames, packet + 1);
        QCOMPARE(faultrig::outFramesAfter(log, QStringLiteral("unplug")), 0);
        checkQuietAfterFinal(packet + 1);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(lost.count(), 1);
        faultrig::tableLine(QStringLiteral("import: %1").arg(QString::fromLatin1(QTest::currentDataTag())),
            QStringLiteral("loss report, %1 (%2)").arg(kindText(last.kind)).arg(last.progress), ms);

        // Plugged in again and the link opened again, the same worker imports.
        QCOMPARE(QString::fromStdString(vpedal::command("set UNPLUG_AFTER")), QString());
        QCOMPARE(QString::fromStdString(vpedal::command("plug")), QString());
        QVERIFY(reopen());
        importAgain("again");
        QCOMPARE(lost.count(), 1);
    }

    void silentDuringImport_data()
    {
        QTest::addColumn<int>("packet");
        for (int p = 0; p < 13; ++p)
            if (faultrig::inShard(p))
                QTest::addRow("packet %d never acknowledged", p) << p;
    }

    // Silence is no loss: the acknowledgement wait runs out after 5000 ms and
    // the run ends failed, with the link still open for the next run.
    void silentDuringImport()
    {
        if (faultrig::slowRowsSkipped())
            QSKIP(faultrig::SlowRowsSkipReason);
        QFETCH(int, packet);
        QSignalSpy lost(m_worker.get(), &QZKBaseWriteThread::emitDeviceLostConnect);
        m_worker->arm(packet, "set SILENT 1");
        start();
        QTRY_VERIFY_WITH_TIMEOUT(finished(), QUsbWriteThread::AckTimeoutMs + 3000);
        const Report last = m_reports.last();
        const qint64 ms = faultrig::msBetween(m_worker->struckAt(), last.at);
        QVERIFY2(ms >= QUsbWriteThread::AckTimeoutMs, qPrintable(QString::number(ms)));
        QCOMPARE(finalReports(), 1);
        QCOMPARE(last.kind, int(QUsbWriteThread::MSG_IMPORT_FAILED));
        QCOMPARE(last.progress, Progress[packet]);
        QCOMPARE(last.path, QString());
        checkQuietAfterFinal(packet + 1);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(lost.count(), 0);
        QVERIFY(m_worker->usbIsOpen());
        faultrig::tableLine(QStringLiteral("import: %1 (silent pedal)")
                                .arg(QString::fromLatin1(QTest::currentDataTag())),
            QStringLiteral("no loss report, failed (%1)").arg(last.progress), ms);

        QCOMPARE(QString::fromStdString(vpedal::command("set SILENT")), QString());
        importAgain("after silence");
    }
};

QTEST_GUILESS_MAIN(TestImportFaults)
#include "tst_importfaults.moc"
