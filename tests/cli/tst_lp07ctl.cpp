// The lp07ctl program without a pedal: its help, version, usage errors,
// inspect as a script sees it, and what it links.
#include "cli/exitcode.h"
#include "ctlrun.h"
#include "irfixtures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestLp07Ctl : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_wav;

private slots:
    void initTestCase();
    void help_data();
    void help();
    void version();
    void usageErrors_data();
    void usageErrors();
    void inspectJsonParses();
    void inspectWavIsWhatThePedalGets();
    void inspectRefusedFile();
    void linksNoWidgets();
};

void TestLp07Ctl::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_wav = m_dir.filePath(QStringLiteral("clean.ir.wav"));
    QVERIFY(irfixtures::writeWav(m_wav, 3, 5000));
}

void TestLp07Ctl::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");
    QTest::newRow("--help") << QStringList { "--help" } << "Usage: lp07ctl [--device BUS:ADDR] COMMAND";
    QTest::newRow("-h") << QStringList { "-h" } << "Usage: lp07ctl [--device BUS:ADDR] COMMAND";
    QTest::newRow("help") << QStringList { "help" } << "Usage: lp07ctl [--device BUS:ADDR] COMMAND";
    QTest::newRow("help inspect") << QStringList { "help", "inspect" } << "Usage: lp07ctl inspect [options] FILE";
    for (const char* command : { "devices", "status", "import", "clear", "update", "inspect" })
        QTest::newRow(command) << QStringList { command, "--help" }
                               << QStringLiteral("Usage: lp07ctl %1 [options]").arg(QLatin1String(command));
}

void TestLp07Ctl::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);
    const ctlrun::Run r = ctlrun::run(arguments);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.err.isEmpty());
    const QString out = QString::fromLocal8Bit(r.out);
    QVERIFY2(out.startsWith(usage), qPrintable(out));
    QVERIFY(out.contains(QLatin1String("-h, --help")));
    // The overview names every command and every exit code.
    if (usage.contains(QLatin1String("COMMAND"))) {
        for (const char* command : { "devices", "status", "import", "clear", "update", "inspect" })
            QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\\n  %1 ").arg(QLatin1String(command)))), command);
        for (int code = 0; code <= 8; ++code)
            QVERIFY(out.contains(QRegularExpression(QStringLiteral("\\n  %1  ").arg(code))));
    }
}

void TestLp07Ctl::version()
{
    const ctlrun::Run r = ctlrun::run({ "--version" });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QString::fromLocal8Bit(r.out), QStringLiteral("lp07ctl %1\n").arg(QLatin1String(LP07_VERSION)));
}

void TestLp07Ctl::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList {} << "no command given";
    QTest::newRow("unknown command") << QStringList { "frobnicate" } << "unknown command 'frobnicate'";
    QTest::newRow("unknown option") << QStringList { "--colour" } << "colour";
    QTest::newRow("unknown command option") << QStringList { "inspect", "--fast", "x.wav" } << "fast";
    QTest::newRow("inspect without file") << QStringList { "inspect" } << "missing arguments";
    QTest::newRow("inspect two files") << QStringList { "inspect", "a.wav", "b.wav" } << "too many arguments";
    QTest::newRow("--wav without value") << QStringList { "inspect", "x.wav", "--wav" } << "wav";
    QTest::newRow("inspect with --device") << QStringList { "--device", "1:2", "inspect", "x.wav" } << "--device";
    QTest::newRow("--json on clear") << QStringList { "clear", "1", "--json" } << "json";
    QTest::newRow("import without file") << QStringList { "import", "1" } << "missing arguments";
    QTest::newRow("status with an argument") << QStringList { "status", "1" } << "too many arguments";
}

void TestLp07Ctl::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const ctlrun::Run r = ctlrun::run(arguments);
    QCOMPARE(r.exitCode, exitStatus(ExitCode::Usage));
    QVERIFY(r.out.isEmpty());
    const QString err = QString::fromLocal8Bit(r.err);
    // One line naming the fault, one pointing to the help.
    QVERIFY2(err.startsWith(QLatin1String("lp07ctl: ")) && err.contains(message), qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 2);
    QVERIFY(!err.contains(QLatin1Char('\x1b')));
}

void TestLp07Ctl::inspectJsonParses()
{
    const ctlrun::Run r = ctlrun::run({ "inspect", "--json", m_wav });
    QCOMPARE(r.exitCode, 0);
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o.value("file").toString(), m_wav);
    QCOMPARE(o.value("format").toString(), QStringLiteral("wav"));
    QCOMPARE(o.value("accepted").toBool(), true);
    QCOMPARE(o.value("sampleRate").toInt(), 44100);
    QCOMPARE(o.value("bitsPerSample").toInt(), 16);
    QCOMPARE(o.value("channels").toInt(), 1);
    QCOMPARE(o.value("frames").toInt(), 5000);
    QCOMPARE(o.value("keptSamples").toInt(), 2048);
    QCOMPARE(o.value("keptMs").toDouble(), 46.44);
    for (const char* key : { "lengthMs", "keptEnergyShare", "peakBeforeDbfs", "peakAfterDbfs", "clippedSamples",
             "silenceBeforeImpulseMs", "encoding", "keptSampleRate" })
        QVERIFY2(o.contains(QLatin1String(key)), key);
    QVERIFY(o.value("keptEnergyShare").toDouble() > 0.9 && o.value("keptEnergyShare").toDouble() < 1.0);
}

void TestLp07Ctl::inspectWavIsWhatThePedalGets()
{
    const QString out = m_dir.filePath(QStringLiteral("kept.wav"));
    const ctlrun::Run r = ctlrun::run({ "inspect", "--wav", out, m_wav });
    QCOMPARE(r.exitCode, 0);
    QVERIFY(QString::fromLocal8Bit(r.out).contains(QLatin1String("2048 samples at 44100 Hz = 46.4 ms")));
    QCOMPARE(irfixtures::expectedSamples(out), irfixtures::expectedSamples(m_wav));

    // Unwritable output: a failure of its own, not a refused IR.
    const ctlrun::Run bad = ctlrun::run({ "inspect", "--wav", m_dir.filePath("no/such/dir/x.wav"), m_wav });
    QCOMPARE(bad.exitCode, exitStatus(ExitCode::Failure));
}

void TestLp07Ctl::inspectRefusedFile()
{
    const QString text = m_dir.filePath(QStringLiteral("notes.wav"));
    QVERIFY(irfixtures::writeFile(text, "not an impulse response, only some text"));
    const ctlrun::Run r = ctlrun::run({ "inspect", "--json", text });
    QCOMPARE(r.exitCode, exitStatus(ExitCode::FileRefused));
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.value("accepted").toBool(true), false);
    QVERIFY(o.value("refusal").toString().contains(QLatin1String(".Gir")));
    QVERIFY(QString::fromLocal8Bit(r.err).startsWith(QStringLiteral("lp07ctl: %1: ").arg(text)));
}

void TestLp07Ctl::linksNoWidgets()
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), { "--dynamic", QStringLiteral(LP07CTL_PATH) });
    QVERIFY(readelf.waitForFinished(30000));
    QCOMPARE(readelf.exitCode(), 0);
    const QString dynamic = QString::fromLocal8Bit(readelf.readAllStandardOutput());
    QStringList needed;
    const QRegularExpression entry(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
    for (auto it = entry.globalMatch(dynamic); it.hasNext();)
        needed << it.next().captured(1);
    QVERIFY2(needed.contains(QLatin1String("libQt6Core.so.6")), qPrintable(needed.join(' ')));
    QVERIFY2(needed.contains(QLatin1String("libQt6Gui.so.6")), qPrintable(needed.join(' ')));
    for (const QString& library : needed)
        QVERIFY2(!library.contains(QLatin1String("Widgets")), qPrintable(library));
}

QTEST_GUILESS_MAIN(TestLp07Ctl)
#include "tst_lp07ctl.moc"
