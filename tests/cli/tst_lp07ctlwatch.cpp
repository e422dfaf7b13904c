// lp07ctl's commands that wait for pedals to come and go, run as a user runs
// them while the test plugs and unplugs the program's own virtual pedal
// through its control socket: `wait` and `devices --watch`.
#include "cli/exitcode.h"
#include "ctlrun.h"
#include "processwait.h"
#include "vpedal.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestLp07CtlWatch : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_runs = 0;

    QString socketPath() const { return m_dir.filePath(QStringLiteral("pedal%1.sock").arg(m_runs)); }

    // The program's own pedal: these settings, a control socket the test drives.
    QProcessEnvironment pedalEnv(const QStringList& settings)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Pedal settings inherited from the shell would alter the rows, so they are dropped first.
        // keys() returns a list of its own, so removing entries does not disturb the loop.
        for (const QString& key : env.keys())
            if (key.startsWith(QLatin1String("VPEDAL_")))
                env.remove(key);
        // Counted up before socketPath() is used, so the first run gets pedal1.sock and no later
        // run meets a socket left by an earlier one.
        ++m_runs;
        env.insert("VPEDAL_CONTROL", socketPath());
        // Splits at the first '=' only: "VPEDAL_MODE=A" sets VPEDAL_MODE to "A", and a value may
        // itself contain '='.
        for (const QString& setting : settings)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        // The test process needs the same path in its own environment, since control() hands
        // socketCommand() no path.
        qputenv("VPEDAL_CONTROL", socketPath().toLocal8Bit());
        return env;
    }

    // Once the program's pedal listens (from its first libusb call on), sends it a command.
    static bool control(const std::string& command)
    {
        // A command that does not get through is tried again every 10 ms for up to 30 s. Once it
        // gets through there is no retry: a reply other than "OK" returns false.
        QDeadlineTimer deadline(30000);
        std::string reply;
        while (!vpedal::socketCommand(command, &reply) && !deadline.hasExpired())
            QTest::qWait(10);
        return reply == "OK";
    }

    static QProcess* start(const QStringList& arguments, const QProcessEnvironment& env, QObject* parent)
    {
        auto* process = new QProcess(parent);
        process->setProcessEnvironment(env);
        processwait::start(*process, QStringLiteral(LP07CTL_PATH), arguments);
        return process;
    }

    static QString nextLine(QProcess* process, int timeoutMs = 10000)
    {
        // Through the event loop, as processwait::finished waits (not
        // waitForReadyRead, which also watches the process's end itself).
        QDeadlineTimer deadline(timeoutMs);
        while (!process->canReadLine() && !deadline.hasExpired() && process->state() != QProcess::NotRunning)
            QTest::qWait(20);
        return QString::fromLocal8Bit(process->readLine()).trimmed();
    }

private slots:
    void initTestCase();
    void wait_data();
    void wait();
    void watch_data();
    void watch();
    void badOptions_data();
    void badOptions();
};

void TestLp07CtlWatch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(vpedal::loaded());
}

void TestLp07CtlWatch::wait_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("plugAfterMs"); // -1: never plugged by the test
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    const QString app = "^The pedal at 1:\\d+ answers in application mode\\.$";
    const int ok = exitStatus(ExitCode::Success);
    const int none = exitStatus(ExitCode::NoPedal);
    QTest::newRow("already there") << QStringList { "VPEDAL_MODE=A" } << QStringList { "wait" } << -1 << ok
                                   << app;
    QTest::newRow("already there, polled") << QStringList { "VPEDAL_MODE=A", "VPEDAL_HOTPLUG=0" }
                                           << QStringList { "wait", "--timeout", "20" } << -1 << ok << app;
    QTest::newRow("plugged in, hot-plug") << QStringList { "VPEDAL_MODE=A", "VPEDAL_PLUGGED=0" }
                                          << QStringList { "wait", "--timeout", "20" } << 700 << ok << app;
    QTest::newRow("plugged in, polled")
        << QStringList { "VPEDAL_MODE=A", "VPEDAL_PLUGGED=0", "VPEDAL_HOTPLUG=0" }
        << QStringList { "wait", "--timeout", "20" } << 700 << ok << app;
    QTest::newRow("update mode wanted and plugged in")
        << QStringList { "VPEDAL_MODE=B", "VPEDAL_PLUGGED=0" } << QStringList { "wait", "--mode", "update" }
        << 300 << ok << "^The pedal at 1:\\d+ answers in update mode\\.$";
    QTest::newRow("nothing by the time-out")
        << QStringList { "VPEDAL_MODE=A", "VPEDAL_PLUGGED=0" } << QStringList { "wait", "--timeout", "0.5" }
        << -1 << none << "^lp07ctl: No device detected! \\(no pedal within 0.5 s\\)$";
    QTest::newRow("only the other mode by the time-out")
        << QStringList { "VPEDAL_MODE=B" }
        << QStringList { "wait", "--mode", "application", "--timeout", "1.5" } << -1 << none
        << "^lp07ctl: No device detected! \\(no pedal in application mode within 1.5 s\\)$";
    QTest::newRow("no permission by the time-out")
        << QStringList { "VPEDAL_MODE=A", "VPEDAL_ACCESS=deny" } << QStringList { "wait", "--timeout", "1" }
        << -1 << none
        << "^lp07ctl: No device detected! \\(no pedal within 1 s; the last one found: the pedal was found, "
           "but this user may not open it\\)$";
}

// Exits as soon as the pedal answers, however it came, or 3 at the time-out.
void TestLp07CtlWatch::wait()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, arguments);
    QFETCH(int, plugAfterMs);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QProcess* process = start(arguments, pedalEnv(settings), this);
    QElapsedTimer sincePlug;
    if (plugAfterMs >= 0) {
        QTest::qWait(plugAfterMs);
        QVERIFY(process->state() == QProcess::Running);
        QVERIFY(control("plug"));
        sincePlug.start();
    }
    QVERIFY(processwait::finished(*process, 30000));
    if (sincePlug.isValid())
        qInfo("ended %lld ms after the plug", sincePlug.elapsed());
    const QString all
        = QString::fromLocal8Bit(process->readAllStandardOutput() + process->readAllStandardError())
              .trimmed();
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QVERIFY2(all.contains(QRegularExpression(output)), qPrintable(all));
    QCOMPARE(process->exitCode(), exitCode);
    delete process;
}

void TestLp07CtlWatch::watch_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("hotplug");
    QTest::newRow("text, hot-plug") << false << "1";
    QTest::newRow("JSON lines, hot-plug") << true << "1";
    QTest::newRow("text, polled") << false << "0";
    QTest::newRow("JSON lines, polled") << true << "0";
}

// The pedal there at the start arrives first; each unplug and plug is one
// line; Ctrl-C ends the watch with exit code 0.
void TestLp07CtlWatch::watch()
{
#ifndef Q_OS_UNIX
    QSKIP("the watch is ended with SIGINT, which another Windows process cannot be sent");
#else
    QFETCH(bool, json);
    QFETCH(QString, hotplug);
    QStringList arguments { "devices", "--watch" };
    if (json)
        arguments << "--json";
    QProcess* process = start(arguments, pedalEnv({ "VPEDAL_MODE=A", "VPEDAL_HOTPLUG=" + hotplug }), this);

    QStringList lines { nextLine(process) };
    QVERIFY(control("unplug"));
    lines << nextLine(process);
    QVERIFY(control("set MODE B"));
    QVERIFY(control("plug"));
    lines << nextLine(process);
    ::kill(pid_t(process->processId()), SIGINT);
    QVERIFY(processwait::finished(*process, 10000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);
    lines << QString::fromLocal8Bit(process->readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);

    if (!json) {
        QVERIFY2(lines[0].contains(QRegularExpression("^arrived +1:2 +application +LP07 +V1\\.2\\.0$")),
            qPrintable(lines[0]));
        QVERIFY2(lines[1].contains(QRegularExpression("^left +1:2$")), qPrintable(lines[1]));
        QVERIFY2(lines[2].contains(QRegularExpression("^arrived +1:3 +update +LP07")), qPrintable(lines[2]));
    } else {
        QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        QCOMPARE(first.value("event").toString(), QString("arrived"));
        QCOMPARE(first.value("device").toString(), QString("1:2"));
        QCOMPARE(first.value("mode").toString(), QString("application"));
        QCOMPARE(first.value("version").toString(), QString("V1.2.0"));
        QJsonObject left = QJsonDocument::fromJson(lines[1].toUtf8()).object();
        QCOMPARE(left.value("event").toString(), QString("left"));
        QCOMPARE(left.value("address").toInt(), 2);
        QVERIFY(!left.contains("mode"));
        QJsonObject back = QJsonDocument::fromJson(lines[2].toUtf8()).object();
        QCOMPARE(back.value("device").toString(), QString("1:3"));
        QCOMPARE(back.value("mode").toString(), QString("update"));
    }
    delete process;
#endif
}

void TestLp07CtlWatch::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("timeout not a number")
        << QStringList { "wait", "--timeout", "soon" } << "--timeout takes seconds";
    QTest::newRow("negative timeout")
        << QStringList { "wait", "--timeout", "-1" } << "--timeout takes seconds";
    QTest::newRow("unknown mode") << QStringList { "wait", "--mode", "boot" }
                                  << "--mode is application or update";
    QTest::newRow("watch on status") << QStringList { "status", "--watch" } << "unknown option '--watch'";
}

void TestLp07CtlWatch::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // A pedal in application mode is provided, so the usage exit code can only come from the
    // arguments and not from a missing pedal.
    const ctlrun::Run r = ctlrun::run(arguments, pedalEnv({ "VPEDAL_MODE=A" }));
    QCOMPARE(r.exitCode, exitStatus(ExitCode::Usage));
    QVERIFY2(r.all().contains(message), qPrintable(r.all()));
}

QTEST_MAIN(TestLp07CtlWatch)
#include "tst_lp07ctlwatch.moc"
