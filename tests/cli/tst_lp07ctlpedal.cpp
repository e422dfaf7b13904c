// The lp07ctl program on the virtual pedal, run as a user runs it: every
// device command, the same IR on the pedal as the editor's import stores,
// inspect --wav against what the pedal stored, and bad inputs with their exit
// codes. Each run of the program has a pedal of its own (preloaded, from the
// environment this test gives it); the editor's import runs in this process.
#include "cli/exitcode.h"
#include "ctlrun.h"
#include "irfilebuilder.h"
#include "irfixtures.h"
#include "mrcontainerwriter.h"
#include "usb/pedalsession.h"
#include "usb/qusbwritethread.h"
#include "userdata.h"
#include "vpedal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A missing or unreadable file, or one that is not a JSON object, gives an empty object, so
// callers can look up keys without checking first.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The IR the pedal keeps for a wire slot, from its state.
QJsonObject storedIr(const QJsonObject& state, int wireSlot)
{
    // The state counts slots from 0, so the user's SLOT 2 is found under 1. An empty object means
    // that the pedal holds no imported IR there.
    for (const QJsonValue& ir : state.value("irs").toArray())
        if (ir.toObject().value("slot").toInt() == wireSlot)
            return ir.toObject();
    return {};
}

// The samples of a mono 24-bit WAV file, in the state file's notation.
QString wavSamplesHex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const int data = int(bytes.indexOf("data")) + 8;
    QString hex;
    for (int i = data; i + 2 < bytes.size(); i += 3)
        hex += QStringLiteral("%1").arg(
            (uchar(bytes[i + 2]) << 16) | (uchar(bytes[i + 1]) << 8) | uchar(bytes[i]), 6, 16,
            QLatin1Char('0'));
    return hex;
}

// Empty lines are skipped, so the line end that closes the output does not count as a last line.
// Without any text the result is an empty string.
QString lastLine(const QByteArray& text)
{
    const QStringList lines = QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

} // namespace

class TestLp07CtlPedal : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_wav;
    // Number of the latest pedalEnv() call. statePath() and logPath() are built from it, so they
    // point to the newest environment; read a run's files before asking for another one.
    int m_runs = 0;

    // A fresh pedal for one run of the program, keeping its state and log here.
    QProcessEnvironment pedalEnv(const QStringList& settings = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : env.keys())
            if (key.startsWith(QLatin1String("VPEDAL_")))
                env.remove(key);
        ++m_runs;
        env.insert("VPEDAL_STATE", statePath());
        env.insert("VPEDAL_LOG", logPath());
        // The slot record of these runs stays in the test's folder.
        userdata::setHome(env, m_dir.filePath(QStringLiteral("data")));
        for (const QString& setting : settings)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        return env;
    }
    QString statePath() const { return m_dir.filePath(QStringLiteral("state%1.json").arg(m_runs)); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("log%1.jsonl").arg(m_runs)); }
    QByteArray log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase();
    void listAndStatus();
    void importAndClear();
    void importMatchesEditor_data();
    void importMatchesEditor();
    void preparedImportIsWhatInspectWrites();
    void update_data();
    void update();
    void badInputs_data();
    void badInputs();
    void sameFileTwice();
    void namesNotReadBack();
    void jsonFailures_data();
    void jsonFailures();
    void updateWithoutContainer();
};

void TestLp07CtlPedal::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The editor's import runs inside this process, so the virtual pedal has to be loaded here as
    // well as in the program.
    QVERIFY(vpedal::loaded());
    // Qt needs the type registered under this name before a queued signal can carry it from one
    // thread to another.
    qRegisterMetaType<std::vector<unsigned char>>("std::vector<unsigned char>");
    m_wav = m_dir.filePath(QStringLiteral("clean.ir.wav"));
    QVERIFY(irfixtures::writeWav(m_wav, 5));
}

void TestLp07CtlPedal::listAndStatus()
{
    ctlrun::Run r = ctlrun::run({ "devices" }, pedalEnv({ "VPEDAL_MODE=A,B" }));
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = QString::fromLocal8Bit(r.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[1].contains(QRegularExpression("^1:\\d+ +application +LP07 +V1\\.2\\.0$")),
        qPrintable(lines[1]));
    QVERIFY2(lines[2].contains(QRegularExpression("^1:\\d+ +update +LP07")), qPrintable(lines[2]));

    r = ctlrun::run({ "devices", "--json" }, pedalEnv({ "VPEDAL_MODE=silent,A" }));
    QCOMPARE(r.exitCode, 0);
    const QJsonArray pedals = QJsonDocument::fromJson(r.out).object().value("pedals").toArray();
    QCOMPARE(pedals.size(), 2);
    QCOMPARE(pedals[0].toObject().value("mode").toString(), QStringLiteral("not answering"));
    // The session's error for the open, as the window has it too.
    QCOMPARE(pedals[0].toObject().value("reason").toString(),
        QStringLiteral("the pedal did not answer the version request"));
    QCOMPARE(pedals[1].toObject().value("mode").toString(), QStringLiteral("application"));
    QCOMPARE(pedals[1].toObject().value("product").toString(), QStringLiteral("LP07"));
    const QString second = pedals[1].toObject().value("device").toString();

    // status reads the first pedal that answers, or the one --device names.
    r = ctlrun::run({ "status", "--json" }, pedalEnv({ "VPEDAL_MODE=silent,A" }));
    QCOMPARE(r.exitCode, 0);
    QJsonObject status = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(status.value("device").toString(), second);
    QCOMPARE(status.value("mode").toString(), QStringLiteral("application"));
    QCOMPARE(status.value("version").toString(), QStringLiteral("V1.2.0"));
    const QJsonArray slotList = status.value("slots").toArray();
    QCOMPARE(slotList.size(), 3);
    // Shown without the trailing space the pedal sends with this factory name.
    QCOMPARE(slotList[0].toObject().value("name").toString(), QStringLiteral("65DLX 1x12"));
    QCOMPARE(slotList[2].toObject().value("slot").toInt(), 3);

    r = ctlrun::run({ "--device", second, "status" }, pedalEnv({ "VPEDAL_MODE=A,A" }));
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("Device:   " + second.toLatin1() + "\nMode:     application\nProduct:  LP07\n"));
    QVERIFY(r.out.contains("Slot 2:   A15 1x12\n"));
    QVERIFY(r.err.isEmpty());

    // In update mode there are no slots, but a status all the same.
    r = ctlrun::run({ "status", "--json" }, pedalEnv({ "VPEDAL_MODE=B" }));
    QCOMPARE(r.exitCode, 0);
    status = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(status.value("mode").toString(), QStringLiteral("update"));
    QVERIFY(status.value("slots").toArray().isEmpty());
}

void TestLp07CtlPedal::importAndClear()
{
    const QString second = m_dir.filePath(QStringLiteral("second.wav"));
    QVERIFY(irfixtures::writeWav(second, 9));
    const QProcessEnvironment env = pedalEnv();
    ctlrun::Run r = ctlrun::run({ "import", "2", m_wav, second, "--json" }, env);
    QCOMPARE(r.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    const QJsonArray imported = o.value("imported").toArray();
    QCOMPARE(imported.size(), 2);
    QCOMPARE(imported[0].toObject().value("slot").toInt(), 2);
    QCOMPARE(imported[0].toObject().value("name").toString(), QStringLiteral("clean.ir"));
    QCOMPARE(imported[1].toObject().value("slot").toInt(), 3);
    QCOMPARE(imported[1].toObject().value("file").toString(), second);
    QCOMPARE(o.value("slots").toArray()[2].toObject().value("name").toString(), QStringLiteral("second"));

    // Not a terminal: the bar is plain lines, one per step, no escapes.
    const QStringList progress = QString::fromLocal8Bit(r.err).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(progress.size() >= 26, qPrintable(progress.join('\n')));
    QVERIFY(!r.err.contains('\r') && !r.err.contains('\x1b'));
    QVERIFY2(QRegularExpression("^\\[#*\\.*\\] +\\d+% slot 2: clean\\.ir\\.wav$")
                 .match(progress.first())
                 .hasMatch(),
        qPrintable(progress.first()));
    QCOMPARE(progress.last(), QStringLiteral("import ir success!"));

    const QJsonObject state = readJson(statePath());
    QCOMPARE(storedIr(state, 1).value("name").toString(), QStringLiteral("clean.ir"));
    QCOMPARE(storedIr(state, 2).value("name").toString(), QStringLiteral("second"));
    QVERIFY(storedIr(state, 0).isEmpty());

    r = ctlrun::run({ "clear", "3" }, env);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray("reset ir success!\n"));
    QVERIFY2(r.out.contains("Slot 1:   65DLX 1x12\nSlot 2:   clean.ir\nSlot 3:   Twinverb.B 2x12\n"), r.out);
    QVERIFY(storedIr(readJson(statePath()), 2).isEmpty());
    QCOMPARE(vpedal::violations(), 0);
    QVERIFY(!log().contains("violation"));
}

void TestLp07CtlPedal::importMatchesEditor_data()
{
    QTest::addColumn<QString>("file");
    using namespace irfiletest;
    std::vector<int> stereo;
    // 9000 frames at 96000 Hz are about 94 ms, twice what the pedal keeps, so the cut is tested
    // too. The right channel is the negative of the left: mixing the two would give silence, not
    // the left channel's samples.
    for (int i = 0; i < 9000; ++i) {
        stereo.push_back(int(4000000 * std::exp(-i / 2500.0) * std::sin(i * 0.07)));
        stereo.push_back(-stereo.back());
    }
    const QString wav96 = m_dir.filePath(QStringLiteral("room 96k.wav"));
    QVERIFY(writeFile(wav96.toStdString(), simpleWav(1, 2, 96000, 24, pcm24(stereo))));
    // More floats than the 1024 samples kept of a .Gir, so this file is cut as well.
    std::vector<float> gir(1500);
    for (size_t i = 0; i < gir.size(); ++i)
        gir[i] = float(0.8 * std::exp(-double(i) / 300.0) * std::cos(double(i) * 0.2));
    const QString girPath = m_dir.filePath(QStringLiteral("cab.Gir"));
    QVERIFY(irfixtures::writeGir(girPath, gir));

    QTest::newRow("44100 Hz 16-bit WAV") << m_wav;
    QTest::newRow("96000 Hz stereo WAV") << wav96;
    QTest::newRow(".Gir") << girPath;
}

void TestLp07CtlPedal::importMatchesEditor()
{
    QFETCH(QString, file);

    // The editor's import: its worker and session, on this process's pedal.
    QVERIFY(vpedal::command("reset").rfind("ERROR", 0) != 0);
    {
        std::unique_ptr<QZKBaseLibusb> link = PedalSession::createLink();
        QUsbWriteThread worker;
        worker.setLibusb(link.get());
        PedalSession session(&worker);
        QCOMPARE(int(session.openApplicationMode()), int(PedalSession::ApplicationMode));
        QSignalSpy reports(&worker, &QUsbWriteThread::emitImportIrProgress);
        QList<QString> paths { file };
        worker.startImportIrData(1, paths);
        QTRY_VERIFY_WITH_TIMEOUT(
            !reports.isEmpty() && reports.last().at(2).toInt() == QUsbWriteThread::MSG_IMPORT_DONE, 20000);
        session.close();
    }
    const QJsonObject editor
        = storedIr(QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command("state"))).object(), 1);
    QVERIFY(!editor.isEmpty());

    const ctlrun::Run r = ctlrun::run({ "import", "2", file }, pedalEnv());
    QCOMPARE(r.exitCode, 0);
    const QJsonObject ctl = storedIr(readJson(statePath()), 1);
    QCOMPARE(ctl.value("nameHex").toString(), editor.value("nameHex").toString());
    QCOMPARE(ctl.value("samples").toString(), editor.value("samples").toString());

    // inspect --wav writes exactly what the pedal stored.
    const QString out = m_dir.filePath(QStringLiteral("kept.wav"));
    const ctlrun::Run inspect = ctlrun::run({ "inspect", "--wav", out, file });
    QCOMPARE(inspect.exitCode, 0);
    QCOMPARE(wavSamplesHex(out), ctl.value("samples").toString());
}

// With preparation options the pedal stores the prepared words, exactly
// those inspect --wav writes with the same options, and not the default ones.
void TestLp07CtlPedal::preparedImportIsWhatInspectWrites()
{
    using namespace irfiletest;
    std::vector<float> stereo;
    for (int i = 0; i < 20000; ++i) {
        const float x = i < 300 ? 0.0f : float(0.3 * std::exp(-(i - 300) / 4000.0) * std::sin(i * 0.05));
        stereo.push_back(x);
        stereo.push_back(0.5f * x);
    }
    const QString file = m_dir.filePath(QStringLiteral("cab 192k.wav"));
    QVERIFY(writeFile(file.toStdString(), simpleWav(3, 2, 192000, 32, floats(stereo))));
    const QStringList options { "--prepare", "--channel", "mix" };

    const ctlrun::Run r
        = ctlrun::run(QStringList { "import", "3", file } + options + QStringList { "--json" }, pedalEnv());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(r.out).object().value("options").toString(),
        QStringLiteral("channel=mix resample=hq trim fade normalize"));
    const QJsonObject stored = storedIr(readJson(statePath()), 2);
    QCOMPARE(stored.value("name").toString(), QStringLiteral("cab 192k"));

    const QString out = m_dir.filePath(QStringLiteral("prepared.wav"));
    const ctlrun::Run inspect = ctlrun::run(QStringList { "inspect", "--wav", out, file } + options);
    QCOMPARE(inspect.exitCode, 0);
    QCOMPARE(wavSamplesHex(out), stored.value("samples").toString());

    // The conversion as specified takes no 192 kHz file.
    const ctlrun::Run plain = ctlrun::run({ "import", "3", file }, pedalEnv());
    QCOMPARE(plain.exitCode, int(ExitCode::FileRefused));
    QVERIFY2(plain.all().contains(QLatin1String("192000 Hz: the pedal takes")), qPrintable(plain.all()));
}

// The wait after an update follows the updated pedal by its port: it comes
// back at a new address (the virtual pedal numbers enumerations 2, 3, ...),
// and another pedal on the bus, in whatever mode, is not mistaken for it.
void TestLp07CtlPedal::update_data()
{
    QTest::addColumn<QStringList>("device");
    QTest::addColumn<QString>("pedals");
    QTest::addColumn<QString>("cameBackAt");
    QTest::newRow("the only pedal") << QStringList {} << "B"
                                    << "1:\\d+";
    QTest::newRow("beside a pedal in application mode") << QStringList { "--device", "1:2" } << "B,A"
                                                        << "1:4";
    QTest::newRow("beside a pedal in update mode") << QStringList { "--device", "1:3" } << "B,B"
                                                   << "1:4";
}

void TestLp07CtlPedal::update()
{
    QFETCH(QStringList, device);
    QFETCH(QString, pedals);
    QFETCH(QString, cameBackAt);
    const QString container = m_dir.filePath(QStringLiteral("LP07.mr"));
    QVERIFY(MrContainerWriter::withDefaults(3).write(container.toStdString()));
    const ctlrun::Run r
        = ctlrun::run(device + QStringList { "update", container }, pedalEnv({ "VPEDAL_MODE=" + pedals }));
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(QRegularExpression("^Firmware updated: the pedal at " + cameBackAt
                 + " runs version V1\\.2\\.0 in application mode\\.\\n$")
                 .match(QString::fromLocal8Bit(r.out))
                 .hasMatch(),
        r.out.constData());
    QVERIFY(r.err.startsWith("Loading...\n"));
    QVERIFY(r.err.contains("] 100% firmware\n"));
    // Only the first pedal of a list keeps its state in the file.
    if (!device.isEmpty() && device.last() != "1:2")
        return;
    const QJsonObject firmware = readJson(statePath()).value("firmware").toObject();
    QCOMPARE(firmware.value("ended").toBool(), true);
    QCOMPARE(firmware.value("updates").toInt(), 1);
    QVERIFY(!log().contains("violation"));
}

void TestLp07CtlPedal::badInputs_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("pedal");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Refused before the pedal is touched.
    QTest::addColumn<bool>("untouched");

    const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
    QVERIFY(irfixtures::writeFile(text, "a text that is neither a WAV file nor a .Gir container"));
    const QString missing = m_dir.filePath(QStringLiteral("missing.wav"));
    const int usage = exitStatus(ExitCode::Usage);
    const int refused = exitStatus(ExitCode::FileRefused);

    QTest::newRow("slot 0") << QStringList { "import", "0", m_wav } << QStringList {} << usage
                            << "SLOT is 1, 2 or 3" << true;
    QTest::newRow("slot 4") << QStringList { "import", "4", m_wav } << QStringList {} << usage << "not '4'"
                            << true;
    QTest::newRow("slot x") << QStringList { "import", "x", m_wav } << QStringList {} << usage << "not 'x'"
                            << true;
    QTest::newRow("clear slot 4") << QStringList { "clear", "4" } << QStringList {} << usage << "not '4'"
                                  << true;
    QTest::newRow("past slot 3") << QStringList { "import", "3", m_wav, m_wav } << QStringList {} << usage
                                 << "would go past slot 3" << true;
    QTest::newRow("missing file") << QStringList { "import", "1", missing } << QStringList {} << refused
                                  << missing + ": no such file" << true;
    QTest::newRow("file both readers refuse")
        << QStringList { "import", "1", m_wav, text } << QStringList {} << refused
        << text + ": neither a WAV file nor a .Gir container" << true;
    QTest::newRow("two pedals without --device")
        << QStringList { "import", "1", m_wav } << QStringList { "VPEDAL_MODE=A,A" } << usage
        << "2 pedals are attached" << true;
    QTest::newRow("--device not BUS:ADDR") << QStringList { "--device", "usb1", "status" } << QStringList {}
                                           << usage << "--device takes BUS:ADDR" << true;
    QTest::newRow("nothing at --device")
        << QStringList { "clear", "1", "--device", "7:99" } << QStringList {} << exitStatus(ExitCode::NoPedal)
        << "No device detected! (no pedal found at 7:99)" << true;
    QTest::newRow("no pedal") << QStringList { "status" } << QStringList { "VPEDAL_MODE=none" }
                              << exitStatus(ExitCode::NoPedal) << "No device detected!" << true;
    QTest::newRow("no permission") << QStringList { "import", "1", m_wav }
                                   << QStringList { "VPEDAL_ACCESS=deny" }
                                   << exitStatus(ExitCode::NoPermission)
                                   << "the pedal was found, but this user may not open it: " << true;
    QTest::newRow("pedal in update mode")
        << QStringList { "import", "1", m_wav } << QStringList { "VPEDAL_MODE=B" }
        << exitStatus(ExitCode::WrongMode) << "firmware-update mode" << false;
    QTest::newRow("update of a pedal in application mode")
        << QStringList { "update", m_wav } << QStringList {} << exitStatus(ExitCode::WrongMode)
        << "is in application mode" << false;
    QTest::newRow("update with no container")
        << QStringList { "update", missing } << QStringList { "VPEDAL_MODE=B" } << refused
        << "no firmware container at" << false;
    QTest::newRow("update with a WAV for a container")
        << QStringList { "update", m_wav } << QStringList { "VPEDAL_MODE=B" } << refused
        << "is not a firmware container" << false;
    // The open's failures in the window's words (tst_mainwindow_pedal::noPedalBox has the same rows).
    QTest::newRow("another product") << QStringList { "status" } << QStringList { "VPEDAL_PRODUCT=LP08" }
                                     << exitStatus(ExitCode::NoPedal)
                                     << "No device detected! (the device answered as another product)"
                                     << false;
    QTest::newRow("silent pedal") << QStringList { "status" } << QStringList { "VPEDAL_MODE=silent" }
                                  << exitStatus(ExitCode::NoAcknowledge)
                                  << "did not answer the version request" << false;
    // Version request, device data and IR status requests, then the first
    // data packets: the plug is pulled in the middle of the IR.
    QTest::newRow("pedal pulled during an import")
        << QStringList { "import", "1", m_wav } << QStringList { "VPEDAL_UNPLUG_AFTER=7" }
        << exitStatus(ExitCode::PedalLost) << "The device is disconnected!" << false;
#ifdef LP07_SLOW_ROWS
    // Waits out the worker's 5 s for an acknowledgement: the plain build only.
    QTest::newRow("acknowledgement never comes")
        << QStringList { "import", "1", m_wav } << QStringList { "VPEDAL_DROP_ACK=4" }
        << exitStatus(ExitCode::NoAcknowledge)
        << "no acknowledgement for packet 4 of clean.ir.wav: pedal silent for 5000 ms" << false;
#endif
}

void TestLp07CtlPedal::badInputs()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, pedal);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, untouched);

    const ctlrun::Run r = ctlrun::run(arguments, pedalEnv(pedal));
    const QByteArray seen = ctlrun::failureText(r.exitCode, QString::fromLocal8Bit(r.err));
    QVERIFY2(!r.crashed, seen.constData());
    QVERIFY2(r.exitCode == code, seen.constData());
    // The failure is the last line on stderr, one line; no result on stdout.
    const QString line = lastLine(r.err);
    QVERIFY2(line.startsWith(QLatin1String("lp07ctl: ")) && line.contains(message),
        qPrintable(QStringLiteral("last line \"%1\"; %2").arg(line, QString::fromLocal8Bit(seen))));
    if (code != exitStatus(ExitCode::FileRefused))
        QVERIFY2(r.out.isEmpty(), r.out.constData());
    if (untouched)
        QVERIFY2(!log().contains("\"dir\":\"out\""), log().constData());
    // Nothing half-written is kept as an IR.
    QVERIFY(readJson(statePath()).value("irs").toArray().isEmpty());
}

// Files are counted by the run, not by changes of the path in its reports.
void TestLp07CtlPedal::sameFileTwice()
{
    const ctlrun::Run r = ctlrun::run({ "import", "1", m_wav, m_wav }, pedalEnv());
    QCOMPARE(r.exitCode, 0);
    // The path is the same for both files, so progress that watched for a new path would stay at
    // slot 1.
    QVERIFY2(r.err.contains("slot 2: clean.ir.wav"), r.err.constData());
    const QJsonObject state = readJson(statePath());
    QCOMPARE(storedIr(state, 0).value("name").toString(), QStringLiteral("clean.ir"));
    QCOMPARE(storedIr(state, 1).value("name").toString(), QStringLiteral("clean.ir"));
}

// Version request, device data, IR status, the 13 packets: the pedal goes
// with the request for the names that follows. The IR is stored all the same.
void TestLp07CtlPedal::namesNotReadBack()
{
    const ctlrun::Run r
        = ctlrun::run({ "import", "2", m_wav, "--json" }, pedalEnv({ "VPEDAL_UNPLUG_AFTER=17" }));
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains("import ir success!\n"), r.err.constData());
    QVERIFY2(lastLine(r.err).startsWith(QLatin1String("lp07ctl: warning: ")), r.err.constData());
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.value("imported").toArray()[0].toObject().value("slot").toInt(), 2);
    QCOMPARE(
        o.value("imported").toArray()[0].toObject().value("name").toString(), QStringLiteral("clean.ir"));
    QVERIFY(!o.value("warning").toString().isEmpty());
    QCOMPARE(storedIr(readJson(statePath()), 1).value("name").toString(), QStringLiteral("clean.ir"));
}

void TestLp07CtlPedal::jsonFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("pedal");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("kind");
    const QString missing = m_dir.filePath(QStringLiteral("missing.wav"));
    QTest::newRow("no pedal") << QStringList { "status", "--json" } << QStringList { "VPEDAL_MODE=none" }
                              << exitStatus(ExitCode::NoPedal) << "no-pedal";
    QTest::newRow("missing file") << QStringList { "import", "1", missing, "--json" } << QStringList {}
                                  << exitStatus(ExitCode::FileRefused) << "file-refused";
    QTest::newRow("update-mode pedal")
        << QStringList { "import", "1", m_wav, "--json" } << QStringList { "VPEDAL_MODE=B" }
        << exitStatus(ExitCode::WrongMode) << "wrong-mode";
    QTest::newRow("pulled") << QStringList { "import", "1", m_wav, "--json" }
                            << QStringList { "VPEDAL_UNPLUG_AFTER=7" } << exitStatus(ExitCode::PedalLost)
                            << "pedal-lost";
    QTest::newRow("bad slot") << QStringList { "import", "9", m_wav, "--json" } << QStringList {}
                              << exitStatus(ExitCode::Usage) << "usage";
    QTest::newRow("unknown option") << QStringList { "status", "--json", "--frob" } << QStringList {}
                                    << exitStatus(ExitCode::Usage) << "usage";
}

// With --json every failure is one JSON object on stdout as well as the line on stderr.
void TestLp07CtlPedal::jsonFailures()
{
    // The failures range from the command line to a pedal lost halfway, and the same checks apply
    // to each: a new kind of failure needs just one more row.
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, pedal);
    QFETCH(int, code);
    QFETCH(QString, kind);
    const ctlrun::Run r = ctlrun::run(arguments, pedalEnv(pedal));
    QCOMPARE(r.exitCode, code);
    QJsonParseError parsed;
    const QJsonObject o = QJsonDocument::fromJson(r.out, &parsed).object();
    // The whole of stdout has to parse, so no report or progress may be printed beside the object.
    QVERIFY2(parsed.error == QJsonParseError::NoError, r.out.constData());
    QCOMPARE(o.value("error").toString(), kind);
    // The code is repeated in the object, so that a script which saved only the output still has
    // it.
    QCOMPARE(o.value("exitCode").toInt(), code);
    // Both streams must carry the same message, not two wordings of it.
    QVERIFY2(r.err.contains(("lp07ctl: " + o.value("message").toString()).toLocal8Bit()), r.err.constData());
}

void TestLp07CtlPedal::updateWithoutContainer()
{
    // A copy of its own: what lies next to the build's program (a container
    // put there by hand) is no concern of this test.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString program = data.filePath(QStringLiteral("bin/lp07ctl"));
    QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(LP07CTL_PATH), program));
    QProcessEnvironment env = pedalEnv({ "VPEDAL_MODE=B" });
    userdata::setHome(env, data.filePath(QStringLiteral("data")));
    ctlrun::Run r = ctlrun::run({ "update" }, env, 60000, program);
    QCOMPARE(r.exitCode, exitStatus(ExitCode::FileRefused));
    const QString message = lastLine(r.err);
    QVERIFY2(message.contains(data.filePath(QStringLiteral("bin/Fireware/LP07.mr"))), qPrintable(message));
    QVERIFY2(message.contains(data.filePath(QStringLiteral("data/lp07-editor/Fireware/LP07.mr"))),
        qPrintable(message));

    // Which mode the pedal is in comes first: no container is needed to know it cannot take one.
    env = pedalEnv();
    userdata::setHome(env, data.filePath(QStringLiteral("data")));
    r = ctlrun::run({ "update" }, env, 60000, program);
    QCOMPARE(r.exitCode, exitStatus(ExitCode::WrongMode));
    QVERIFY2(lastLine(r.err).contains("is in application mode"), r.err.constData());
}

QTEST_GUILESS_MAIN(TestLp07CtlPedal)
#include "tst_lp07ctlpedal.moc"
