// The lp07ctl program without a pedal: its help, version, usage errors,
// inspect as a script sees it, and what it links.
#include "cli/browsecommand.h"
#include "cli/exitcode.h"
#include "ctlrun.h"
#include "irfilebuilder.h"
#include "irfixtures.h"
#include "posixfiles.h"
#include "processwait.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <sys/stat.h>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

class TestLp07Ctl : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Written once in initTestCase and only read after that: a clean mono 16-bit file of 5000
    // frames at 44100 Hz, longer than the 2048 samples the pedal keeps.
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
    void inspectFifoIsRefusedAtOnce();
    void inspectNameNotUtf8();
    void inspectPrepared();
    void inspectWording();
    void plotFormats_data();
    void plotFormats();
    void quietWithoutRuntimeDir();
    void linksNoWidgets();
    void usbThatCannotStart_data();
    void usbThatCannotStart();
    void browseListsInNaturalOrder_data();
    void browseListsInNaturalOrder();
};

// Qt Test runs this before the other slots. A failure here stops the whole test, so the rest can
// rely on m_dir and m_wav.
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
    QTest::newRow("help inspect") << QStringList { "help", "inspect" }
                                  << "Usage: lp07ctl inspect [options] FILE";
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
            QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\\n  %1 ").arg(QLatin1String(command)))),
                command);
        for (int code = 0; code <= 8; ++code)
            QVERIFY(out.contains(QRegularExpression(QStringLiteral("\\n  %1  ").arg(code))));
    }
}

// Compares the whole of stdout, so a script can split it at the one space.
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
    QTest::newRow("unknown option") << QStringList { "--colour" } << "unknown option '--colour'";
    QTest::newRow("unknown command option --frob")
        << QStringList { "status", "--frob" } << "status: unknown option '--frob'";
    QTest::newRow("unknown command option") << QStringList { "inspect", "--fast", "x.wav" } << "fast";
    QTest::newRow("inspect without file") << QStringList { "inspect" } << "missing arguments";
    QTest::newRow("inspect two files") << QStringList { "inspect", "a.wav", "b.wav" } << "too many arguments";
    QTest::newRow("--wav without value") << QStringList { "inspect", "x.wav", "--wav" } << "wav";
    QTest::newRow("inspect with --device")
        << QStringList { "--device", "1:2", "inspect", "x.wav" } << "--device";
    QTest::newRow("--json on clear") << QStringList { "clear", "1", "--json" } << "json";
    QTest::newRow("import without file") << QStringList { "import", "1" } << "missing arguments";
    QTest::newRow("status with an argument") << QStringList { "status", "1" } << "too many arguments";
    QTest::newRow("unknown channel") << QStringList { "inspect", "--channel", "both", "x.wav" }
                                     << "inspect: channel is left, right or mix, not 'both'";
    QTest::newRow("two words for a channel")
        << QStringList { "inspect", "--channel", "mix trim", "x.wav" } << "channel is left, right or mix";
    QTest::newRow("unknown resampling") << QStringList { "import", "1", "x.wav", "--resample", "sinc" }
                                        << "import: resample is spec or hq, not 'sinc'";
    QTest::newRow("--trim on status") << QStringList { "status", "--trim" } << "trim";
}

void TestLp07Ctl::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const ctlrun::Run r = ctlrun::run(arguments);
    // Each row has the same exit code; the message is what tells the faults apart.
    QCOMPARE(r.exitCode, exitStatus(ExitCode::Usage));
    // A script that asked for JSON gets the failure as JSON, even where --json does not apply.
    if (arguments.contains(QStringLiteral("--json")))
        QCOMPARE(QJsonDocument::fromJson(r.out).object().value("error").toString(), QStringLiteral("usage"));
    else
        QVERIFY(r.out.isEmpty());
    const QString err = QString::fromLocal8Bit(r.err);
    // One line naming the fault, one pointing to the help.
    QVERIFY2(err.startsWith(QLatin1String("lp07ctl: ")) && err.contains(message), qPrintable(err));
    // Counts line ends, so both lines must be terminated and a third, such as a library's warning,
    // fails the test.
    QCOMPARE(err.count(QLatin1Char('\n')), 2);
    // stderr is a pipe here, not a terminal, so no colour codes may appear.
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
    for (const char* key : { "lengthMs", "keptEnergyShare", "peakBeforeDbfs", "peakAfterDbfs",
             "clippedSamples", "silenceBeforeImpulseMs", "encoding", "keptSampleRate" })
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
    const QString nowhere = m_dir.filePath("no/such/dir/x.wav");
    const ctlrun::Run bad = ctlrun::run({ "inspect", "--wav", nowhere, m_wav });
    QCOMPARE(bad.exitCode, exitStatus(ExitCode::Failure));
    // The file once, with the system's reason.
    const QString line = QString::fromLocal8Bit(bad.err).trimmed().split(QLatin1Char('\n')).last();
#ifdef Q_OS_WIN
    const QString reason = QStringLiteral("Path not found");
#else
    const QString reason = QStringLiteral("No such file or directory");
#endif
    QCOMPARE(line, QStringLiteral("lp07ctl: cannot write: %1: %2").arg(nowhere, reason));
}

// Run from cron, a service or sudo there is no XDG_RUNTIME_DIR: nothing on
// stderr but what lp07ctl itself has to say, with or without a drawing.
void TestLp07Ctl::quietWithoutRuntimeDir()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString png = m_dir.filePath(QStringLiteral("quiet.png"));
    for (const QStringList& arguments :
        { QStringList { "inspect", m_wav }, QStringList { "inspect", "--plot", png, m_wav } }) {
        const ctlrun::Run r = ctlrun::run(arguments, env);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(QString::fromLocal8Bit(r.err), QString());
    }
    QVERIFY(QFileInfo(png).size() > 0);
}

// The name ends in .wav but the content is text: the content decides. The refusal has to reach a
// script in three ways, by the exit code, in the JSON and on stderr.
void TestLp07Ctl::inspectRefusedFile()
{
    const QString text = m_dir.filePath(QStringLiteral("notes.wav"));
    QVERIFY(irfixtures::writeFile(text, "not an impulse response, only some text"));
    const ctlrun::Run r = ctlrun::run({ "inspect", "--json", text });
    QCOMPARE(r.exitCode, exitStatus(ExitCode::FileRefused));
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    // The default of true makes a missing key fail here.
    QCOMPARE(o.value("accepted").toBool(true), false);
    QVERIFY(o.value("refusal").toString().contains(QLatin1String(".Gir")));
    // The line on stderr names the file, which matters when several are given.
    QVERIFY(QString::fromLocal8Bit(r.err).startsWith(QStringLiteral("lp07ctl: %1: ").arg(text)));
}

// A FIFO with no writer: refused before it is opened, where reading it
// waited for ever.
void TestLp07Ctl::inspectFifoIsRefusedAtOnce()
{
    const QString fifo = m_dir.filePath(QStringLiteral("pipe.wav"));
    if (!posixfiles::haveFifos())
        QSKIP(posixfiles::NoFifos);
    QVERIFY(posixfiles::makeFifo(QFile::encodeName(fifo)));
    const ctlrun::Run r = ctlrun::run({ "inspect", fifo }, QProcessEnvironment::systemEnvironment(), 20000);
    QVERIFY2(!r.crashed, "inspect of a FIFO hung");
    QCOMPARE(r.exitCode, exitStatus(ExitCode::FileRefused));
    QCOMPARE(QString::fromLocal8Bit(r.err).trimmed(),
        QStringLiteral("lp07ctl: %1: not a regular file (a FIFO)").arg(fifo));
}

// A file named in a Latin-1 locale: opened by the bytes it is named by, and
// its name shown with the byte that is not UTF-8 escaped.
void TestLp07Ctl::inspectNameNotUtf8()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names files in UTF-16: there are no bytes that are not UTF-8");
#endif
    const QByteArray name = m_dir.path().toUtf8() + "/caf\xE9.wav";
    QFile source(m_wav);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    FILE* file = std::fopen(name.constData(), "wb");
    QVERIFY(file);
    QCOMPARE(std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file), size_t(bytes.size()));
    std::fclose(file);
    // QProcess passes its arguments as UTF-8: the byte goes through printf.
    QProcess p;
    p.start(QStringLiteral("sh"),
        { "-c", "exec \"$0\" inspect \"$1/$(printf 'caf\\351.wav')\"", QStringLiteral(LP07CTL_PATH),
            m_dir.path() });
    QVERIFY(processwait::finished(p, 20000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(p.exitCode() == 0, qPrintable(QString::fromLocal8Bit(p.readAllStandardError())));
    QVERIFY2(out.startsWith(QStringLiteral("File:"))
            && out.section('\n', 0, 0).endsWith(QStringLiteral("/caf\\xE9.wav")),
        qPrintable(out));
}

// Before and after, side by side in the text; both sets and the options in JSON.
void TestLp07Ctl::inspectPrepared()
{
    std::vector<float> stereo;
    for (int i = 0; i < 96000; ++i) { // 1 s at 96 kHz
        const float x = i < 200 ? 0.0f : float(0.05 * std::exp(-(i - 200) / 3000.0) * std::sin(i * 0.03));
        stereo.push_back(x);
        stereo.push_back(-x);
    }
    const QString file = m_dir.filePath(QStringLiteral("room96.wav"));
    QVERIFY(irfiletest::writeFile(
        file.toStdString(), irfiletest::simpleWav(3, 2, 96000, 32, irfiletest::floats(stereo))));

    const ctlrun::Run text = ctlrun::run({ "inspect", "--prepare", file });
    QCOMPARE(text.exitCode, 0);
    const QString out = QString::fromLocal8Bit(text.out);
    for (const char* line : { "Preparation:                 resample=hq trim fade normalize",
             "(resampled from 96000 Hz, libsoxr)", "as specified           prepared",
             "Loudness:                    ", "+10.0 dB\n", "Gain:                        +",
             "dB to the +10.0 dB target",
             "Fade:                        half-cosine over the last 96 samples (2.2 ms)",
             "Silence before the impulse:  2.1 ms, 1.6 ms of it cut" })
        QVERIFY2(out.contains(QLatin1String(line)), qPrintable(line + QStringLiteral("\n") + out));

    const ctlrun::Run json = ctlrun::run({ "inspect", "--json", "--trim", "--channel", "right", file });
    QCOMPARE(json.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(o.value("options").toString(), QStringLiteral("channel=right trim"));
    const QJsonObject before = o.value("before").toObject();
    const QJsonObject after = o.value("after").toObject();
    QVERIFY(before.contains("loudnessDb") && after.contains("loudnessDb"));
    // The right channel is the left one upside down: the same loudness.
    QVERIFY(std::fabs(before.value("loudnessDb").toDouble() - after.value("loudnessDb").toDouble()) < 0.1);
    QCOMPARE(after.value("trimmedMs").toDouble(), 1.58); // 152 frames at 96 kHz
    QCOMPARE(o.value("loudnessDb").toDouble(), after.value("loudnessDb").toDouble());

    // A .Gir container has no right channel.
    const QString gir = m_dir.filePath(QStringLiteral("cab.Gir"));
    QVERIFY(irfixtures::writeGir(gir, { 0.5f, 0.25f }));
    const ctlrun::Run refused = ctlrun::run({ "inspect", "--channel", "right", gir });
    QCOMPARE(refused.exitCode, exitStatus(ExitCode::FileRefused));
    QVERIFY2(refused.all().contains(QLatin1String("a .Gir container holds one channel")),
        qPrintable(refused.all()));

    // Nor has a mono file two channels to mix: refused as the right channel is.
    const QString mono = m_dir.filePath(QStringLiteral("mono.wav"));
    QVERIFY(irfiletest::writeFile(
        mono.toStdString(), irfiletest::simpleWav(1, 1, 44100, 32, irfiletest::floats({ 0.5f, 0.25f }))));
    for (const char* channel : { "right", "mix" }) {
        const ctlrun::Run run = ctlrun::run({ "inspect", "--channel", channel, mono });
        QCOMPARE(run.exitCode, exitStatus(ExitCode::FileRefused));
        QVERIFY2(run.all().contains(QLatin1String("the file is mono")), qPrintable(run.all()));
    }
}

void TestLp07Ctl::inspectWording()
{
    // 20 ms at 44100 Hz, peaking a hair under full scale.
    std::vector<float> x(882, 0.0f);
    x[0] = 0.9999f;
    x[1] = 1.5f; // one sample beyond full scale
    const QString file = m_dir.filePath(QStringLiteral("short.wav"));
    QVERIFY(irfiletest::writeFile(
        file.toStdString(), irfiletest::simpleWav(3, 1, 44100, 32, irfiletest::floats(x))));
    const ctlrun::Run r = ctlrun::run({ "inspect", file });
    QCOMPARE(r.exitCode, 0);
    const QString out = QString::fromLocal8Bit(r.out);
    QVERIFY2(
        out.contains(QLatin1String("The pedal keeps:             882 samples of the file, then silence\n")),
        qPrintable(out));
    QVERIFY2(!out.contains(QLatin1String("-0.0")), qPrintable(out));
    QVERIFY2(out.contains(QLatin1String("Clipped samples:             1\n")), qPrintable(out));
    const ctlrun::Run silent = ctlrun::run({ "inspect", m_wav });
    QVERIFY(
        QString::fromLocal8Bit(silent.out).contains(QLatin1String("Clipped samples:             none\n")));
}

void TestLp07Ctl::plotFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("magic"); // empty: refused
    QTest::newRow("png") << "plot.png" << QByteArray("\x89PNG");
    // The upper-case suffix checks that case does not matter when the format is chosen.
    QTest::newRow("jpg") << "plot.JPG" << QByteArray("\xFF\xD8\xFF");
    // The expected bytes are the well-known starts of the formats: BMP files begin with "BM", JPEG
    // files with FF D8 FF.
    QTest::newRow("bmp") << "plot.bmp" << QByteArray("BM");
    QTest::newRow("pdf") << "plot.pdf" << QByteArray();
    // Without a suffix there is nothing to choose a format by, and no default steps in.
    QTest::newRow("no suffix") << "plot" << QByteArray();
}

// The picture is in the format its name asks for; a name no writer takes is
// refused, after the report has been printed.
void TestLp07Ctl::plotFormats()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, magic);
    const QString path = m_dir.filePath(name);
    const ctlrun::Run r = ctlrun::run({ "inspect", "--plot", path, m_wav });
    // Checked for the refused names too: the report comes first and a picture that cannot be
    // written must not cost the user the text.
    QVERIFY(QString::fromLocal8Bit(r.out).contains(QLatin1String("The pedal keeps:")));
    QFile file(path);
    if (magic.isEmpty()) {
        // The IR itself was accepted, so the code is the general failure and not FileRefused.
        QCOMPARE(r.exitCode, exitStatus(ExitCode::Failure));
        QVERIFY2(r.all().contains(QLatin1String("no picture format for this name")), qPrintable(r.all()));
        // A refused name must not leave an empty file behind.
        QVERIFY(!file.exists());
        return;
    }
    QCOMPARE(r.exitCode, 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Reads just as many bytes as the signature has; a shorter file gives fewer and fails the
    // comparison.
    QVERIFY(file.read(magic.size()) == magic);
}

void TestLp07Ctl::linksNoWidgets()
{
#ifdef Q_OS_WIN
    QSKIP("read with readelf, a tool for the Linux build's programs");
#endif
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), { "--dynamic", QStringLiteral(LP07CTL_PATH) });
    QVERIFY(processwait::finished(readelf, 30000));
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

// browse's files as the README promises ("ir2" before "ir10", case aside),
// whatever the locale: the C locale (LC_ALL=C, POSIX, C.UTF-8) included.
void TestLp07Ctl::browseListsInNaturalOrder_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << QStringLiteral("C");
    QTest::newRow("en_US") << QStringLiteral("en_US");
    QTest::newRow("de_DE") << QStringLiteral("de_DE");
}

void TestLp07Ctl::browseListsInNaturalOrder()
{
    QFETCH(QString, locale);
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    const QTemporaryDir folder;
    for (const char* name : { "ir10.wav", "ir2.wav", "IR3.WAV", "ir1.wav", "b.gir", "notes.txt" })
        QVERIFY(irfixtures::writeFile(folder.filePath(QLatin1String(name)), "x"));
    QStringList names;
    for (const QString& file : BrowseCommand::irFiles(folder.path()))
        names.append(QFileInfo(file).fileName());
    QLocale::setDefault(before);
    QCOMPARE(names, QStringList({ "b.gir", "ir1.wav", "ir2.wav", "IR3.WAV", "ir10.wav" }));
}

QTEST_GUILESS_MAIN(TestLp07Ctl)
#include "tst_lp07ctl.moc"

void TestLp07Ctl::usbThatCannotStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Each reaches libusb another way: an open, the device list, the waiter's
    // probes, the watcher's own context, the update session.
    QTest::newRow("status") << QStringList { "status" };
    QTest::newRow("devices") << QStringList { "devices" };
    QTest::newRow("wait") << QStringList { "wait", "--timeout", "1" };
    QTest::newRow("devices --watch") << QStringList { "devices", "--watch" };
    QTest::newRow("import") << QStringList { "import", "1", m_wav };
    QTest::newRow("update") << QStringList { "update" };
}

// With 7 file descriptors libusb cannot make its event descriptors and its
// start fails; every command must refuse, never use the context that failed.
void TestLp07Ctl::usbThatCannotStart()
{
    QFETCH(QStringList, arguments);
#ifndef Q_OS_UNIX
    QSKIP("a program is kept short of file descriptors with a POSIX limit");
#else
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("lp07.usb.warning=true"));
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([] {
        rlimit limit {};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 7;
        setrlimit(RLIMIT_NOFILE, &limit);
    });
    processwait::start(process, QStringLiteral(LP07CTL_PATH), arguments);
    QVERIFY(processwait::finished(process, 30000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    if (!err.contains(QLatin1String("libusb_init failed")))
        QSKIP("libusb started with 7 file descriptors on this machine");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitStatus(ExitCode::Failure));
    QVERIFY2(err.contains(QLatin1String("lp07ctl: cannot start USB access: ")), qPrintable(err));
#endif
}
