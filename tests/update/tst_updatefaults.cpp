// A pulled cable and a pedal that stops answering at each phase of a firmware
// update: identity, start, the first, a middle and the last data packet, the
// end frame and the pause before the hand-over. Every row ends with exactly
// one final message, one loss report for a pulled cable and none for silence,
// no frame after the fault, and a worker that runs the next update.
//
// The container has three branches of two packets: host frame 1 is the
// identity request, 2 the start frame, 3 to 8 the data packets (5 opens the
// second branch) and 9 the end frame.
#include "common/qzkupdatewritethread.h"
#include "faultfixture.h"
#include "mrcontainerwriter.h"
#include "pedalstate.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <iterator>

namespace {

bool terminal(int type)
{
    return type == QZKUpdateWriteThread::MsgIdentityFailed || type == QZKUpdateWriteThread::MsgStartFailed
        || type == QZKUpdateWriteThread::MsgFileError || type == QZKUpdateWriteThread::MsgFinished
        || type == QZKUpdateWriteThread::MsgDataFailed;
}

struct Msg {
    int type;
    float value;
    faultrig::Clock::time_point at {};
    bool endsRun() const { return terminal(type); }
};

constexpr int PacketsPerBranch = 2;
constexpr int EndFrame = 3 + 3 * PacketsPerBranch;

int firmwareUpdates()
{
    return pedalstate::state().value("firmware").toObject().value("updates").toInt();
}

} // namespace

class TestUpdateFaults : public QObject, public faultrig::Fixture<QZKUpdateWriteThread, Msg> {
    Q_OBJECT

    QString m_path;

public:
    TestUpdateFaults()
        : Fixture(1, true)
    {
    }

private:
    void start()
    {
        m_events.clear();
        m_worker->setFilePath(m_path);
        m_worker->startThread();
    }

    // Checks the end of a row and prints its line of the fault table.
    void checkEnd(int type, float value, int frames, const QString& moment, const QString& loss)
    {
        const Msg last = m_events.last();
        QCOMPARE(finalEvents(), 1);
        QCOMPARE(last.type, type);
        QCOMPARE(last.value, value);
        QCOMPARE(framesTaken(), frames);
        checkQuietAfterEnd(frames);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!m_worker->running());
        QVERIFY(!m_worker->holdsBranchData());
        faultrig::tableLine(QStringLiteral("update: %1").arg(moment),
            QStringLiteral("%1, (%2, %3)").arg(loss).arg(last.type).arg(double(last.value)),
            msFromStrike(last));
    }

    // The worker is idle and runs the next update through to its end frame.
    // (The pause after it is cut short when the worker goes in cleanup.)
    void updateAgain()
    {
        const int updates = firmwareUpdates();
        QCOMPARE(faultrig::pedal("set MODE B"), QString());
        m_worker->disarm();
        start();
        QTRY_VERIFY_WITH_TIMEOUT(!m_events.isEmpty()
                && m_events.last().type == QZKUpdateWriteThread::MsgProgress && m_events.last().value == 99.f,
            10000);
        QTRY_COMPARE(firmwareUpdates(), updates + 1);
        QCOMPARE(finalEvents(), 0);
    }

private slots:
    void initTestCase()
    {
        setUpFolder();
        m_path = m_dir.filePath("LP07.mr");
        QVERIFY(MrContainerWriter::withDefaults(PacketsPerBranch).write(m_path.toStdString()));
    }

    void init()
    {
        // Queued to this thread, as the messages reach the firmware window.
        setUpRow([this](Worker* worker) {
            connect(worker, &QZKUpdateWriteThread::emitUpdateMsg, this, [this](int type, float value) {
                record(Msg { type, value });
            });
        });
    }

    void cleanup() { tearDownRow(this); }

    void cableDuringUpdate_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<bool>("afterAnswer");
        QTest::addColumn<int>("type");
        QTest::addColumn<float>("value");

        using U = QZKUpdateWriteThread;
        QTest::newRow("identity taken, cut before its reply")
            << 1 << false << int(U::MsgIdentityFailed) << 4.f;
        QTest::newRow("identity answered, then cut") << 1 << true << int(U::MsgStartFailed) << 9.f;
        QTest::newRow("start taken, cut before its reply") << 2 << false << int(U::MsgStartFailed) << 9.f;
        // Progress 9 + sent x 90 / 6: the packet in flight counts as sent.
        QTest::newRow("start answered, then cut") << 2 << true << int(U::MsgDataFailed) << 24.f;
        QTest::newRow("first data packet taken, cut before its reply")
            << 3 << false << int(U::MsgDataFailed) << 24.f;
        QTest::newRow("first data packet answered, then cut") << 3 << true << int(U::MsgDataFailed) << 39.f;
        QTest::newRow("middle data packet taken, cut before its reply")
            << 5 << false << int(U::MsgDataFailed) << 54.f;
        QTest::newRow("middle data packet answered, then cut") << 5 << true << int(U::MsgDataFailed) << 69.f;
        QTest::newRow("last data packet taken, cut before its reply")
            << 8 << false << int(U::MsgDataFailed) << 99.f;
        // The end frame never reached the pedal: the update is not done.
        QTest::newRow("last data packet answered, then cut") << 8 << true << int(U::MsgDataFailed) << 99.f;
        // The pedal has the end frame; a pedal that restarts without a word looks the same.
        QTest::newRow("end frame taken, cut before its reply")
            << EndFrame << false << int(U::MsgFinished) << 100.f;
        QTest::newRow("end frame answered, cut in the pause before the hand-over")
            << EndFrame << true << int(U::MsgFinished) << 100.f;
    }

    void cableDuringUpdate()
    {
        QFETCH(int, frame);
        QFETCH(bool, afterAnswer);
        QFETCH(int, type);
        QFETCH(float, value);
        QSignalSpy lost(m_worker.get(), &QZKBaseWriteThread::emitDeviceLostConnect);
        if (afterAnswer)
            m_worker->arm(frame, "unplug");
        else
            m_worker->arm(frame - 1, "set UNPLUG_AFTER 1");
        start();
        // At once, but for the pause after the end frame.
        QTRY_VERIFY_WITH_TIMEOUT(ended(), QZKUpdateWriteThread::FinishPauseMs + 3000);
        QTRY_COMPARE(lost.count(), 1);
        QCOMPARE(faultrig::outFramesAfter(faultrig::readLog(m_log), QStringLiteral("unplug")), 0);
        checkEnd(
            type, value, frame, QString::fromLatin1(QTest::currentDataTag()), QStringLiteral("loss report"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(lost.count(), 1);

        QCOMPARE(faultrig::pedal("set MODE B"), QString());
        plugBackIn();
        updateAgain();
        QCOMPARE(lost.count(), 1);
    }

    void silentDuringUpdate_data()
    {
        QTest::addColumn<int>("answer"); // silent from the answer after this one
        QTest::addColumn<int>("type");
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("waitMs"); // the bound the run waits out

        using U = QZKUpdateWriteThread;
        const int reply = U::ReplyTimeoutMs;
        const struct {
            const char* name;
            int answer;
            int type;
            float value;
            int waitMs;
        } rows[] = {
            { "identity never answered", 0, U::MsgIdentityFailed, 4, reply },
            { "start never answered", 1, U::MsgStartFailed, 9, reply },
            { "first data packet never answered", 2, U::MsgDataFailed, 24, reply },
            { "middle data packet never answered", 4, U::MsgDataFailed, 54, reply },
            { "last data packet never answered", 7, U::MsgDataFailed, 99, reply },
            { "end frame never answered", 8, U::MsgFinished, 100, reply + U::FinishPauseMs },
            { "silent in the pause before the hand-over", 9, U::MsgFinished, 100, U::FinishPauseMs },
        };
        for (int i = 0; i < int(std::size(rows)); ++i)
            if (faultrig::inShard(i))
                QTest::newRow(rows[i].name)
                    << rows[i].answer << rows[i].type << rows[i].value << rows[i].waitMs;
    }

    // Silence is no loss: each wait runs out after its 5000 ms and the run
    // ends with the message for that wait, the link still open.
    void silentDuringUpdate()
    {
        if (faultrig::slowRowsSkipped())
            QSKIP(faultrig::SlowRowsSkipReason);
        QFETCH(int, answer);
        QFETCH(int, type);
        QFETCH(float, value);
        QFETCH(int, waitMs);
        QSignalSpy lost(m_worker.get(), &QZKBaseWriteThread::emitDeviceLostConnect);
        m_worker->arm(answer, "set SILENT 1");
        start();
        QTRY_VERIFY_WITH_TIMEOUT(ended(), waitMs + 3000);
        const qint64 ms = msFromStrike(m_events.last());
        QVERIFY2(ms >= waitMs, qPrintable(QString::number(ms)));
        checkEnd(type, value, std::min(answer + 1, EndFrame), QString::fromLatin1(QTest::currentDataTag()),
            QStringLiteral("no loss report"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(lost.count(), 0);
        QVERIFY(m_worker->usbIsOpen());

        QCOMPARE(faultrig::pedal("set SILENT"), QString());
        updateAgain();
    }
};

QTEST_GUILESS_MAIN(TestUpdateFaults)
#include "tst_updatefaults.moc"
