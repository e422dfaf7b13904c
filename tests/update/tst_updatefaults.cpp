// A pulled cable and a pedal that stops answering at each phase of a firmware
// update: identity, start, the first, a middle and the last data packet, the
// end frame and the pause before the hand-over. Every row ends with exactly
// one final message, one loss report for a pulled cable and none for silence,
// no frame after the fault, and a worker that runs the next update.
//
// The container has three branches of two packets: host frame 1 is the
// identity request, 2 the start frame, 3 to 8 the data packets (5 opens the
// second branch) and 9 the end frame.
#include "common/qzkbaselibusb.h"
#include "common/qzkupdatewritethread.h"
#include "faultrig.h"
#include "mrcontainerwriter.h"
#include "vpedal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using Worker = faultrig::StrikeOnAnswer<QZKUpdateWriteThread>;

struct Msg {
    int type;
    float value;
    faultrig::Clock::time_point at;
};

bool terminal(int type)
{
    return type == QZKUpdateWriteThread::MsgIdentityFailed || type == QZKUpdateWriteThread::MsgStartFailed
        || type == QZKUpdateWriteThread::MsgFileError || type == QZKUpdateWriteThread::MsgFinished
        || type == QZKUpdateWriteThread::MsgDataFailed;
}

constexpr int PacketsPerBranch = 2;
constexpr int EndFrame = 3 + 3 * PacketsPerBranch;

int firmwareUpdates()
{
    const QJsonObject state
        = QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command("state"))).object();
    return state.value("firmware").toObject().value("updates").toInt();
}

} // namespace

class TestUpdateFaults : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_log;
    QString m_path;
    int m_run = 0;
    int m_handshakeFrames = 0;
    std::unique_ptr<QZKBaseLibusb> m_link;
    std::unique_ptr<Worker> m_worker;
    QList<Msg> m_msgs;

    bool ended() const { return !m_msgs.isEmpty() && terminal(m_msgs.last().type); }
    int finalMessages() const
    {
        int n = 0;
        for (const Msg& m : m_msgs)
            n += terminal(m.type);
        return n;
    }
    int framesTaken() const
    {
        return int(faultrig::outFrames(faultrig::readLog(m_log)).size()) - m_handshakeFrames;
    }

    void start()
    {
        m_msgs.clear();
        m_worker->setFilePath(m_path);
        m_worker->startThread();
    }

    bool reopen()
    {
        if (m_worker->openUsbConnect(1155, 22275, 200, "LP07") != 1)
            return false;
        m_worker->startReceiveThread();
        return true;
    }

    // Checks the end of a row and prints its line of the fault table.
    void checkEnd(int type, float value, int frames, const QString& moment, const QString& loss)
    {
        const Msg last = m_msgs.last();
        QCOMPARE(finalMessages(), 1);
        QCOMPARE(last.type, type);
        QCOMPARE(last.value, value);
        QCOMPARE(framesTaken(), frames);
        // Nothing more once the final message is in: no message, no frame.
        const int count = int(m_msgs.size());
        QTest::qWait(150);
        QCOMPARE(int(m_msgs.size()), count);
        QCOMPARE(framesTaken(), frames);
        QVERIFY(!m_worker->running());
        QVERIFY(!m_worker->holdsBranchData());
        faultrig::tableLine(QStringLiteral("update: %1").arg(moment),
            QStringLiteral("%1, (%2, %3)").arg(loss).arg(last.type).arg(double(last.value)),
            faultrig::msBetween(m_worker->struckAt(), last.at));
    }

    // The worker is idle and runs the next update through to its end frame.
    // (The pause after it is cut short when the worker goes in cleanup.)
    void updateAgain()
    {
        const int updates = firmwareUpdates();
        QCOMPARE(QString::fromStdString(vpedal::command("set MODE B")), QString());
        m_worker->disarm();
        start();
        QTRY_VERIFY_WITH_TIMEOUT(!m_msgs.isEmpty() && m_msgs.last().type == QZKUpdateWriteThread::MsgProgress
                && m_msgs.last().value == 99.f,
            10000);
        QTRY_COMPARE(firmwareUpdates(), updates + 1);
        QCOMPARE(finalMessages(), 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(vpedal::loaded(), "the virtual pedal is not preloaded");
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath("LP07.mr");
        QVERIFY(MrContainerWriter::withDefaults(PacketsPerBranch).write(m_path.toStdString()));
    }

    void init()
    {
        m_log = m_dir.filePath(QStringLiteral("pedal-%1.log").arg(++m_run));
        qputenv("VPEDAL_LOG", m_log.toLocal8Bit());
        QCOMPARE(QString::fromStdString(vpedal::command("reset")), QString());
        m_msgs.clear();

        m_link = std::make_unique<QZKBaseLibusb>();
        m_link->setDeviceType(DEVICE_HID);
        m_link->setIsNeedReport(true);
        m_worker = std::make_unique<Worker>();
        m_worker->setLibusb(m_link.get());
        // Queued to this thread, as the messages reach the firmware window.
        connect(m_worker.get(), &QZKUpdateWriteThread::emitUpdateMsg, this, [this](int type, float value) {
            m_msgs << Msg { type, value, faultrig::Clock::now() };
        });
        QVERIFY(reopen());
        m_handshakeFrames = int(faultrig::outFrames(faultrig::readLog(m_log)).size());
    }

    void cleanup()
    {
        m_worker.reset();
        m_link.reset();
        // Messages a run left queued must not reach the next row.
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        const std::string violations = vpedal::command("violations");
        QVERIFY2(violations == "0", violations.c_str());
    }

    void cableDuringUpdate_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<bool>("afterAnswer");
        QTest::addColumn<int>("type");
        QTest::addColumn<float>("value");

        using U = QZKUpdateWriteThread;
        QTest::newRow("identity taken, cut before its reply") << 1 << false << int(U::MsgIdentityFailed) << 4.f;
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
        QTest::newRow("end frame taken, cut before its reply") << EndFrame << false << int(U::MsgFinished)
                                                               << 100.f;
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
        checkEnd(type, value, frame, QString::fromLatin1(QTest::currentDataTag()), QStringLiteral("loss report"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(lost.count(), 1);

        QCOMPARE(QString::fromStdString(vpedal::command("set UNPLUG_AFTER")), QString());
        QCOMPARE(QString::fromStdString(vpedal::command("set MODE B")), QString());
        QCOMPARE(QString::fromStdString(vpedal::command("plug")), QString());
        QVERIFY(reopen());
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
                QTest::newRow(rows[i].name) << rows[i].answer << rows[i].type << rows[i].value << rows[i].waitMs;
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
        const qint64 ms = faultrig::msBetween(m_worker->struckAt(), m_msgs.last().at);
        QVERIFY2(ms >= waitMs, qPrintable(QString::number(ms)));
        checkEnd(type, value, std::min(answer + 1, EndFrame), QString::fromLatin1(QTest::currentDataTag()),
            QStringLiteral("no loss report"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(lost.count(), 0);
        QVERIFY(m_worker->usbIsOpen());

        QCOMPARE(QString::fromStdString(vpedal::command("set SILENT")), QString());
        updateAgain();
    }
};

QTEST_GUILESS_MAIN(TestUpdateFaults)
#include "tst_updatefaults.moc"
