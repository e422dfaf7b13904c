// Ctrl-C and SIGTERM sent to lp07ctl as a user would, on the virtual pedal:
// an import stops after the frame in flight, with no frame cut; an update
// goes on after the first Ctrl-C and stops cleanly after the second.
#include "cli/exitcode.h"
#include "irfixtures.h"
#include "mrcontainerwriter.h"
#include "processwait.h"
#include "vpedal.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

struct Frame {
    QString cmd;
    int sequence = -1; // the second payload byte: an upload's packet number
};

} // namespace

class TestLp07CtlSignals : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_wav;

    QString logPath() const { return m_dir.filePath("pedal.jsonl"); }
    QString statePath() const { return m_dir.filePath("pedal.json"); }

    // The host's frames the pedal took whole, in order.
    QList<Frame> outFrames(QByteArray* whole = nullptr) const
    {
        QFile file(logPath());
        QList<Frame> frames;
        if (!file.open(QIODevice::ReadOnly))
            return frames;
        const QByteArray text = file.readAll();
        if (whole)
            *whole = text;
        static const QRegularExpression line(
            "\"dir\":\"out\",\"cmd\":\"(0x[0-9A-F]+)\",\"len\":\\d+,\"hex\":\"([0-9a-f]*)\"");
        for (auto it = line.globalMatch(QString::fromLatin1(text)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QByteArray bytes = QByteArray::fromHex(m.captured(2).toLatin1());
            frames.append({ m.captured(1), bytes.size() > 6 ? uchar(bytes[6]) : -1 });
        }
        return frames;
    }
    int countOut(const QString& cmd) const
    {
        int n = 0;
        for (const Frame& f : outFrames())
            n += f.cmd == cmd;
        return n;
    }

    void start(QProcess& process, const QStringList& arguments, const QStringList& pedal)
    {
        QFile::remove(logPath());
        QFile::remove(statePath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : env.keys())
            if (key.startsWith(QLatin1String("VPEDAL_")))
                env.remove(key);
        env.insert("VPEDAL_LOG", logPath());
        env.insert("VPEDAL_STATE", statePath());
        for (const QString& setting : pedal)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(LP07CTL_PATH), arguments);
        QVERIFY(process.waitForStarted());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(vpedal::loaded());
        m_wav = m_dir.filePath("room.wav");
        QVERIFY(irfixtures::writeWav(m_wav, 5));
    }

    void stopImport_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<bool>("json");
        QTest::newRow("Ctrl-C") << int(SIGINT) << false;
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGTERM, --json") << int(SIGTERM) << true;
    }

    // The pedal holds back the acknowledgement of packet 2: the signal comes
    // while the program waits for it, with packets 0 to 2 in.
    void stopImport()
    {
        QFETCH(int, sig);
        QFETCH(bool, json);
        QProcess process;
        QStringList arguments { "import", "1", m_wav };
        if (json)
            arguments << "--json";
        start(process, arguments, { "VPEDAL_DELAY_ACK=2:20000" });
        QTRY_VERIFY_WITH_TIMEOUT(countOut("0xE2") >= 3, 20000);
        QCOMPARE(::kill(pid_t(process.processId()), sig), 0);
        QVERIFY(processwait::finished(process, 10000));
        const QByteArray err = process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitStatus(ExitCode::Interrupted));
        QVERIFY2(err.contains("Stopped: the load of room into slot 1 was interrupted"), err.constData());
        if (json) {
            // The report names the code the process ended with.
            const QJsonObject report = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
            QCOMPARE(report.value("error").toString(), QString("stopped"));
            QCOMPARE(report.value("exitCode").toInt(), exitStatus(ExitCode::Interrupted));
        }

        // Nothing was sent after the stop, and no frame was cut: the log holds
        // only whole frames, and the upload's packets are exactly 0, 1, 2.
        QByteArray log;
        QList<int> sequences;
        for (const Frame& f : outFrames(&log))
            if (f.cmd == "0xE2")
                sequences << f.sequence;
        QCOMPARE(sequences, QList<int>({ 0, 1, 2 }));
        QVERIFY2(!log.contains("violation"), log.constData());
    }

    // The first Ctrl-C only says why the update goes on; the second stops it
    // between packets, and the pedal is left in its update mode.
    void stopUpdate()
    {
        const QString container = m_dir.filePath("LP07.mr");
        QVERIFY(MrContainerWriter::withDefaults(200).write(container.toStdString()));
        QProcess process;
        start(process, { "update", container }, { "VPEDAL_MODE=B", "VPEDAL_TIMING=fullspeed" });
        QTRY_VERIFY_WITH_TIMEOUT(countOut("0xA2") >= 5, 20000);
        QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += process.readAllStandardError()).contains("The update goes on"), 10000);
        QVERIFY2(err.contains("running 'lp07ctl update' again recovers it"), err.constData());
        // Still sending after the first Ctrl-C.
        const int packets = countOut("0xA2");
        QTRY_VERIFY_WITH_TIMEOUT(countOut("0xA2") > packets + 5, 10000);
        QVERIFY(process.state() == QProcess::Running);

        QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
        QVERIFY(processwait::finished(process, 10000));
        err += process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitStatus(ExitCode::Interrupted));
        QVERIFY2(err.contains("Stopped: the pedal stays in its update mode"), err.constData());
        QByteArray log;
        QVERIFY(outFrames(&log).size() > 0);
        QVERIFY2(!log.contains("violation"), log.constData());
        QVERIFY2(!log.contains("update finished"), log.constData());
    }
};

QTEST_GUILESS_MAIN(TestLp07CtlSignals)
#include "tst_lp07ctlsignals.moc"
