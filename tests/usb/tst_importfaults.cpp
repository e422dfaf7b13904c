// A pulled cable and a pedal that stops answering at every moment of an IR
// import: when each of the 13 packets has been taken and its acknowledgement
// not yet delivered, and right after each acknowledgement. Every row ends with
// exactly one final report, one loss report for a pulled cable and none for
// silence, no frame after the fault, and a worker that takes the next import.
#include "faultfixture.h"
#include "irfixtures.h"
#include "pedalstate.h"
#include "usb/qusbwritethread.h"

#include <QSignalSpy>
#include <QTest>

namespace {

struct Report {
    int progress;
    QString path;
    int kind;
    faultrig::Clock::time_point at {};
    bool endsRun() const { return kind != QUsbWriteThread::MSG_IMPORT_PROGRESS; }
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

class TestImportFaults : public QObject, public faultrig::Fixture<QUsbWriteThread, Report> {
    Q_OBJECT

    QString m_path;

public:
    TestImportFaults()
        : Fixture(2, false)
    {
    }

private:
    void start()
    {
        m_events.clear();
        QList<QString> paths { m_path };
        m_worker->startImportIrData(1, paths);
    }

    // The worker is idle and takes the next import, which the pedal stores whole.
    void importAgain(const char* name)
    {
        const QString next = m_dir.filePath(QString::fromLatin1(name) + ".wav");
        QVERIFY(irfixtures::writeWav(next, 7));
        m_events.clear();
        QList<QString> paths { next };
        m_worker->startImportIrData(1, paths);
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 10000);
        QCOMPARE(m_events.last().kind, int(QUsbWriteThread::MSG_IMPORT_DONE));
        QCOMPARE(m_events.last().path, next);
        QCOMPARE(pedalstate::state().value("positions").toArray().at(1).toObject().value("name").toString(),
            QString::fromLatin1(name));
    }

private slots:
    void initTestCase()
    {
        setUpFolder();
        m_path = m_dir.filePath("room.wav");
        QVERIFY(irfixtures::writeWav(m_path, 3));
    }

    void init()
    {
        // Queued to this thread, as the reports reach the window.
        setUpRow([this](Worker* worker) {
            connect(worker, &QUsbWriteThread::emitImportIrProgress, this,
                [this](int progress, QString path, int kind) {
                    record(Report { progress, path, kind });
                });
        });
    }

    void cleanup() { tearDownRow(this); }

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
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 3000);
        const qint64 ms = msFromStrike(m_events.last());
        QTRY_COMPARE(lost.count(), 1);

        const bool done = afterAck && packet == 12;
        const Report last = m_events.last();
        QCOMPARE(finalEvents(), 1);
        QCOMPARE(
            last.kind, int(done ? QUsbWriteThread::MSG_IMPORT_DONE : QUsbWriteThread::MSG_IMPORT_FAILED));
        // After an acknowledgement the worker goes on to the next packet, whose write fails.
        const int reached = afterAck && packet < 12 ? packet + 1 : packet;
        if (!done)
            QCOMPARE(last.progress, Progress[reached]);

        const QList<faultrig::LogEntry> log = faultrig::readLog(m_log);
        QCOMPARE(framesTaken(), packet + 1);
        QCOMPARE(faultrig::outFramesAfter(log, QStringLiteral("unplug")), 0);
        checkQuietAfterEnd(packet + 1);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(lost.count(), 1);
        faultrig::tableLine(QStringLiteral("import: %1").arg(QString::fromLatin1(QTest::currentDataTag())),
            QStringLiteral("loss report, %1 (%2)").arg(kindText(last.kind)).arg(last.progress), ms);

        // Plugged in again and the link opened again, the same worker imports.
        plugBackIn();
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
        QTRY_VERIFY_WITH_TIMEOUT(ended(), QUsbWriteThread::AckTimeoutMs + 3000);
        const Report last = m_events.last();
        const qint64 ms = msFromStrike(last);
        QVERIFY2(ms >= QUsbWriteThread::AckTimeoutMs, qPrintable(QString::number(ms)));
        QCOMPARE(finalEvents(), 1);
        QCOMPARE(last.kind, int(QUsbWriteThread::MSG_IMPORT_FAILED));
        QCOMPARE(last.progress, Progress[packet]);
        QCOMPARE(last.path, QString());
        checkQuietAfterEnd(packet + 1);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(lost.count(), 0);
        QVERIFY(m_worker->usbIsOpen());
        faultrig::tableLine(
            QStringLiteral("import: %1 (silent pedal)").arg(QString::fromLatin1(QTest::currentDataTag())),
            QStringLiteral("no loss report, failed (%1)").arg(last.progress), ms);

        QCOMPARE(faultrig::pedal("set SILENT"), QString());
        importAgain("after silence");
    }
};

QTEST_GUILESS_MAIN(TestImportFaults)
#include "tst_importfaults.moc"
