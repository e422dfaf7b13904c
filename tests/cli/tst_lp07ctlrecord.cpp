// The slot record's commands run as a user runs them, on the virtual pedal:
// what the pedal stores (its state file) against what the record kept, for
// import, clear, undo, backup and restore; a full disk; browse in tmux.
#include "cli/exitcode.h"
#include "ctlrun.h"
#include "irfixtures.h"
#include "processwait.h"
#include "record/slotrecord.h"
#include "record/wavwriter.h"
#include "userdata.h"
#include "vpedal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Words in the state file's notation: 6 hex digits each, high byte first.
QString wordsHex(const std::vector<unsigned int>& words)
{
    QString hex;
    for (unsigned int w : words)
        hex += QStringLiteral("%1").arg(w & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
    return hex;
}

// A stereo 24-bit WAV at 48 kHz whose channels differ, with silence before
// the impulse, so that every preparation step has something to do.
bool writeStereo48k(const QString& path, int seed)
{
    constexpr int Frames = 4000;
    constexpr int Lead = 200;
    QByteArray data;
    for (int i = 0; i < Frames; ++i) {
        for (int channel = 0; channel < 2; ++channel) {
            const int t = i - Lead;
            const double v = t < 0 ? 0.0
                                   : std::sin(0.03 * (t + 1) * (seed + 2 + 3 * channel))
                    * std::exp(-t / 700.0) * (channel ? 0.35 : 0.8) * 8388607.0;
            irfixtures::appendLe(data, std::uint32_t(std::int32_t(std::lround(v))), 3);
        }
    }
    QByteArray b("RIFF");
    irfixtures::appendLe(b, 36 + std::uint32_t(data.size()), 4);
    b.append("WAVEfmt ");
    irfixtures::appendLe(b, 16, 4);
    irfixtures::appendLe(b, 1, 2);
    irfixtures::appendLe(b, 2, 2);
    irfixtures::appendLe(b, 48000, 4);
    irfixtures::appendLe(b, 48000 * 6, 4);
    irfixtures::appendLe(b, 6, 2);
    irfixtures::appendLe(b, 24, 2);
    b.append("data");
    irfixtures::appendLe(b, std::uint32_t(data.size()), 4);
    b.append(data);
    return irfixtures::writeFile(path, b);
}

// lp07ctl in a real terminal: tmux on a server of the test's own, which
// passes the test's environment (pedal, record) to the program.
class TerminalSession {
public:
    TerminalSession(const QProcessEnvironment& env, const QString& command)
        : m_socket(QStringLiteral("lp07rec%1").arg(QCoreApplication::applicationPid()))
        , m_env(env)
    {
        // The pedal goes to the program alone, not to tmux.
        const QString preload = m_env.value(QStringLiteral("LD_PRELOAD"));
        m_env.remove(QStringLiteral("LD_PRELOAD"));
        tmux({ "new-session", "-d", "-s", "b", "-x", "200", "-y", "40",
            QStringLiteral("env LD_PRELOAD='%1' %2; echo EXIT=$?; stty -a; sleep 60")
                .arg(preload, command) });
    }
    ~TerminalSession() { tmux({ "kill-server" }); }

    QString tmux(const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(QStringLiteral("tmux"), QStringList { "-L", m_socket } + args);
        processwait::finished(p, 10000);
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }
    QString screen() const { return tmux({ "capture-pane", "-p", "-J", "-t", "b", "-S", "-50" }); }
    void keys(const QString& key) const { tmux({ "send-keys", "-t", "b", key }); }
    const QProcessEnvironment& env() const { return m_env; }

private:
    QString m_socket;
    QProcessEnvironment m_env;
};

// Why the test cannot have a user and mount namespace of its own, where it
// mounts a small or read-only file system; empty when it can. Some machines
// refuse one (a sysctl, a container's system-call filter).
QString userNamespaceRefused()
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return QStringLiteral("no unshare");
    QProcess probe;
    probe.start(QStringLiteral("unshare"), { "-rm", "true" });
    if (!processwait::finished(probe, 30000) || probe.exitStatus() != QProcess::NormalExit
        || probe.exitCode() != 0)
        return "unshare -rm is refused here: "
            + QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
    return {};
}

} // namespace

class TestLp07CtlRecord : public QObject {
    Q_OBJECT

    // Slot 1's factory IR as the record compares it.
    static inline const QString Factory1 = QStringLiteral("65DLX 1x12");

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_irs;

    QString path(const QString& name) const { return m_dir->filePath(name); }
    QString dataHome() const { return path(QStringLiteral("data")); }
    SlotRecord record() const { return SlotRecord(dataHome() + QStringLiteral("/lp07-editor")); }

    // One pedal for the whole test function (its state file), one record.
    QProcessEnvironment env(const QString& data = {}) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString& key : e.keys())
            if (key.startsWith(QLatin1String("VPEDAL_")))
                e.remove(key);
        e.insert("VPEDAL_STATE", path(QStringLiteral("state.json")));
        userdata::setHome(e, data.isEmpty() ? dataHome() : data);
        return e;
    }
    ctlrun::Run ctl(const QStringList& args, const QString& data = {}) const
    {
        return ctlrun::run(args, env(data));
    }

    QJsonObject state() const
    {
        return QJsonDocument::fromJson(readAll(path(QStringLiteral("state.json")))).object();
    }
    // What the pedal stores in a user slot (1..3): name and samples; empty when it holds its factory IR.
    QPair<QString, QString> stored(int slot) const
    {
        for (const QJsonValue& ir : state().value("irs").toArray())
            if (ir.toObject().value("slot").toInt() == slot - 1)
                return { ir.toObject().value("name").toString(), ir.toObject().value("samples").toString() };
        return {};
    }
    QString keptHex(const SlotRecordEntry& e) const
    {
        const PedalResult<std::vector<unsigned int>> words = record().words(e);
        return words ? wordsHex(*words) : words.error().userText();
    }
    QString ir(const QString& name) const { return m_irs + QLatin1Char('/') + name; }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_irs = path(QStringLiteral("irs"));
        QDir().mkpath(m_irs);
        int seed = 1;
        for (const char* name : { "a-clean.wav", "b-crunch.wav", "c-room.wav", "d-tight.wav" })
            QVERIFY(irfixtures::writeWav(ir(QLatin1String(name)), seed++));
    }

    void initTestCase() { QVERIFY(vpedal::loaded()); }

    // browse in a real terminal: tmux on a server of this test's own, which
    // passes this test's environment (pedal, record) to the program.
    void browseInATerminal_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("kept"); // what slot 2 holds after
        QTest::newRow("right, left, q puts back") << QStringList({ "Right", "Left", "q" }) << "a-clean";
        QTest::newRow("right, Enter keeps") << QStringList({ "Right", "Enter" }) << "c-room";
        QTest::newRow("Esc puts back") << QStringList({ "Escape" }) << "a-clean";
        QTest::newRow("SIGTERM") << QStringList({ "TERM" }) << "b-crunch";
    }
    void browseInATerminal()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, kept);
        if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty())
            QSKIP("no tmux");
        // A terminal session end to end, as the e2e scenarios: plain build only.
        if (!qEnvironmentVariableIsEmpty("LP07_SANITIZE"))
            QSKIP("terminal sessions run in the plain build");
        QCOMPARE(ctl({ "import", "2", ir("a-clean.wav") }).exitCode, 0);
        const auto held = stored(2);
        const QString folder = path(QStringLiteral("browse"));
        QDir().mkpath(folder);
        for (const char* name : { "b-crunch.wav", "c-room.wav", "d-tight.wav" })
            QVERIFY(QFile::copy(ir(QLatin1String(name)), folder + QLatin1Char('/') + QLatin1String(name)));

        const TerminalSession session(
            env(), QStringLiteral("'%1' browse 2 '%2'").arg(QStringLiteral(LP07CTL_PATH), folder));
        auto screen = [&] { return session.screen(); };
        auto waitFor = [&](const QString& text, int count = 1) {
            QTRY_VERIFY_WITH_TIMEOUT(screen().count(text) >= count, 20000);
        };

        waitFor(QStringLiteral("[1/3] b-crunch.wav: WAV 44100 Hz 16-bit mono"));
        QCOMPARE(stored(2).first, QStringLiteral("b-crunch"));
        int right = 0;
        for (const QString& key : keys) {
            if (key == QLatin1String("TERM")) {
                const QString shell = session.tmux({ "display", "-p", "-t", "b", "#{pane_pid}" }).trimmed();
                // The program is the pane's shell's one child.
                QProcess pgrep;
                pgrep.setProcessEnvironment(session.env());
                pgrep.start(QStringLiteral("pgrep"), { "-P", shell });
                QVERIFY(processwait::finished(pgrep));
                const int pid = QString::fromLocal8Bit(pgrep.readAllStandardOutput()).trimmed().toInt();
                QVERIFY(pid > 0);
#ifdef Q_OS_UNIX
                QCOMPARE(::kill(pid, SIGTERM), 0);
#endif
                continue;
            }
            session.keys(key);
            if (key == QLatin1String("Right")) {
                waitFor(QStringLiteral("[2/3] c-room.wav"));
                QCOMPARE(stored(2).first, QStringLiteral("c-room"));
                ++right;
            } else if (key == QLatin1String("Left")) {
                waitFor(QStringLiteral("[1/3] b-crunch.wav"), 2);
                QCOMPARE(stored(2).first, QStringLiteral("b-crunch"));
            }
        }
        waitFor(QStringLiteral("EXIT="));
        const QString shown = screen();
        if (keys.contains(QLatin1String("TERM")))
            QVERIFY2(shown.contains(QLatin1String("EXIT=143")), qPrintable(shown));
        else
            QVERIFY2(shown.contains(QLatin1String("EXIT=0")), qPrintable(shown));
        // The terminal is back in its line mode, whichever way the program ended.
        QVERIFY2(shown.contains(QLatin1String(" icanon")) && shown.contains(QLatin1String(" echo ")),
            qPrintable(shown));
        QCOMPARE(stored(2).first, kept);
        if (kept == QLatin1String("a-clean"))
            QCOMPARE(stored(2).second, held.second);
        // Each load of the session is in the record, the last first, and
        // confirmed whichever way the session ended.
        QCOMPARE(record().entries(2).front().name, kept);
        for (const SlotRecordEntry& e : record().entries(2))
            QVERIFY2(!e.pending, qPrintable(e.name));
    }

    // browse with the preparation options: each file prepared as import
    // prepares it (the pedal holds what inspect --wav writes with the same
    // options), the options kept with each load, and a file they cannot apply
    // to shown as refused and skipped while the session goes on.
    void browseWithPreparation()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty())
            QSKIP("no tmux");
        if (!qEnvironmentVariableIsEmpty("LP07_SANITIZE"))
            QSKIP("terminal sessions run in the plain build");
        const QString folder = path(QStringLiteral("browse"));
        QDir().mkpath(folder);
        QVERIFY(writeStereo48k(folder + QStringLiteral("/a-stereo.wav"), 1));
        QVERIFY(irfixtures::writeWav(folder + QStringLiteral("/b-mono.wav"), 2));
        QVERIFY(writeStereo48k(folder + QStringLiteral("/c-stereo.wav"), 3));
        const QStringList options { "--channel", "right", "--prepare" };
        const QString optionText = QStringLiteral("channel=right resample=hq trim fade normalize");
        // What the pedal must hold of a file: inspect --wav with the same options.
        auto prepared = [&](const QString& name) {
            const QString out = path(name + QStringLiteral(".kept.wav"));
            const ctlrun::Run r = ctl(
                QStringList { "inspect", "--wav", out } + options + QStringList { folder + '/' + name });
            std::vector<unsigned int> words;
            if (r.exitCode != 0 || !WavWriter::readMono24(readAll(out), SlotRecord::SampleRate, words))
                return QStringLiteral("inspect failed: ") + r.all();
            return wordsHex(words);
        };

        const TerminalSession session(env(),
            QStringLiteral("'%1' browse 2 '%2' %3")
                .arg(QStringLiteral(LP07CTL_PATH), folder, options.join(' ')));
        auto waitFor
            = [&](const QString& text) { QTRY_VERIFY_WITH_TIMEOUT(session.screen().contains(text), 20000); };
        waitFor(QStringLiteral("prepared: ") + optionText);
        waitFor(QStringLiteral("[1/3] a-stereo.wav: WAV 48000 Hz 24-bit 2 ch"));
        QVERIFY2(session.screen().contains(QStringLiteral("; %1: loudness ").arg(optionText)),
            qPrintable(session.screen()));
        QCOMPARE(stored(2).first, QStringLiteral("a-stereo"));
        QCOMPARE(stored(2).second, prepared(QStringLiteral("a-stereo.wav")));

        session.keys(QStringLiteral("Right"));
        waitFor(
            QStringLiteral("[2/3] b-mono.wav: refused: the file is mono: there is no right channel to take; "
                           "skipped, slot 2 still holds a-stereo"));
        QCOMPARE(stored(2).first, QStringLiteral("a-stereo"));

        session.keys(QStringLiteral("Right"));
        waitFor(QStringLiteral("[3/3] c-stereo.wav: WAV 48000 Hz"));
        QCOMPARE(stored(2).first, QStringLiteral("c-stereo"));
        QCOMPARE(stored(2).second, prepared(QStringLiteral("c-stereo.wav")));
        session.keys(QStringLiteral("Enter"));
        waitFor(QStringLiteral("EXIT="));
        QVERIFY2(
            session.screen().contains(QLatin1String("Slot 2 keeps c-stereo.")), qPrintable(session.screen()));
        QVERIFY2(session.screen().contains(QLatin1String("EXIT=0")), qPrintable(session.screen()));

        // Two loads, both confirmed, each with its options and exactly the words the pedal holds.
        const std::vector<SlotRecordEntry> entries = record().entries(2);
        QCOMPARE(entries.size(), 2u);
        QCOMPARE(entries[0].name, QStringLiteral("c-stereo"));
        QCOMPARE(entries[1].name, QStringLiteral("a-stereo"));
        for (const SlotRecordEntry& e : entries) {
            QVERIFY(!e.pending);
            QCOMPARE(e.options, optionText);
            QCOMPARE(e.action, QStringLiteral("browse"));
        }
        QCOMPARE(keptHex(entries[0]), stored(2).second);

        // An option browse cannot take is refused before the pedal is touched.
        const ctlrun::Run r = ctl({ "browse", "2", folder, "--channel", "middle" });
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.all().contains(QLatin1String("browse: ")), qPrintable(r.all()));
    }

    void importClearAndHistory()
    {
        QCOMPARE(ctl({ "import", "1", ir("a-clean.wav") }).exitCode, 0);
        QCOMPARE(ctl({ "import", "1", ir("b-crunch.wav"), ir("c-room.wav") }).exitCode, 0);
        QCOMPARE(ctl({ "clear", "2" }).exitCode, 0);

        const std::vector<SlotRecordEntry> entries = record().entries();
        QCOMPARE(entries.size(), 4u);
        // What the pedal holds is what the record kept, word for word.
        QCOMPARE(stored(1).first, QStringLiteral("b-crunch"));
        QCOMPARE(keptHex(entries[2]), stored(1).second);
        QCOMPARE(entries[2].sourceSha256, SlotRecord::fileSha256(ir("b-crunch.wav")));
        QVERIFY(stored(2).first.isEmpty());

        ctlrun::Run r = ctl({ "history" });
        QCOMPARE(r.exitCode, 0);
        QStringList lines = QString::fromLocal8Bit(r.out).split('\n', Qt::SkipEmptyParts);
        // Four entries, then where each slot's history begins, as the window's history shows it.
        QCOMPARE(lines.size(), 8);
        QVERIFY(lines[0].startsWith(QLatin1String("TIME")));
        QVERIFY2(lines[1].contains(QRegularExpression(" 2 +clear +A15 1x12 +\\(factory IR\\)")),
            qPrintable(lines[1]));
        QVERIFY2(lines[2].contains(QRegularExpression(
                     " 2 +import +c-room +" + QRegularExpression::escape(ir("c-room.wav")) + '$')),
            qPrintable(lines[2]));
        QVERIFY2(lines[4].contains(QRegularExpression(" 1 +import +a-clean +.*a-clean.wav$")),
            qPrintable(lines[4]));
        const QStringList factory { "65DLX 1x12", "A15 1x12", "Twinverb.B 2x12" };
        for (int slot = 1; slot <= 3; ++slot)
            QVERIFY2(lines[4 + slot].contains(
                         QRegularExpression(QStringLiteral("^before the first load +%1 +factory IR +%2$")
                                                .arg(slot)
                                                .arg(QRegularExpression::escape(factory[slot - 1])))),
                qPrintable(lines[4 + slot]));

        r = ctl({ "history", "1", "--json" });
        QCOMPARE(r.exitCode, 0);
        const QJsonArray list = QJsonDocument::fromJson(r.out).object().value("entries").toArray();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].toObject().value("name").toString(), QStringLiteral("b-crunch"));
        QCOMPARE(list[1].toObject().value("name").toString(), QStringLiteral("a-clean"));
        QVERIFY(QFile::exists(list[0].toObject().value("wordsFile").toString()));
        const QJsonArray factoryRows = QJsonDocument::fromJson(r.out).object().value("factory").toArray();
        QCOMPARE(factoryRows.size(), 1);
        QCOMPARE(factoryRows[0].toObject().value("slot").toInt(), 1);
        QCOMPARE(factoryRows[0].toObject().value("name").toString(), QStringLiteral("65DLX 1x12"));

        // A load whose kept words are gone is listed, and says it cannot be put back.
        QVERIFY(QFile::remove(list[1].toObject().value("wordsFile").toString()));
        r = ctl({ "history", "1" });
        lines = QString::fromLocal8Bit(r.out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[2].endsWith(QLatin1String("a-clean.wav (kept copy missing: cannot be put back)")),
            qPrintable(lines[2]));
        r = ctl({ "history", "1", "--json" });
        const QJsonArray again = QJsonDocument::fromJson(r.out).object().value("entries").toArray();
        QCOMPARE(again[1].toObject().value("problem").toString(), QStringLiteral("kept copy missing"));
        QVERIFY(!again[0].toObject().contains("problem"));

        QCOMPARE(ctl({ "history", "4" }).exitCode, 2);
    }

    // Names are file names, and a file name can hold anything: shown
    // escaped, none drives the terminal or breaks a line of history.
    void namesAreShownEscaped()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows allows no control characters in a file name");
#endif
        const QString evil = ir(QStringLiteral("x\x1b]0;owned\x07\x1b[31mred.wav"));
        const QString twoLines = ir(QStringLiteral("two\nlines.wav"));
        QVERIFY(QFile::copy(ir("a-clean.wav"), evil));
        QVERIFY(QFile::copy(ir("b-crunch.wav"), twoLines));
        ctlrun::Run r = ctl({ "import", "1", evil });
        QVERIFY2(r.exitCode == 0, qPrintable(r.all()));
        QCOMPARE(ctl({ "import", "2", twoLines }).exitCode, 0);
        QVERIFY2(!r.all().contains(QChar(0x1b)), qPrintable(r.all()));
        QVERIFY2(r.all().contains(QLatin1String("x\\x1B]0;owned\\x07\\x1B[31mred")), qPrintable(r.all()));
        for (const QStringList& command : { QStringList { "history" }, QStringList { "status" } }) {
            r = ctl(command);
            QVERIFY2(r.exitCode == 0, qPrintable(r.all()));
            QVERIFY2(!r.all().contains(QChar(0x1b)) && !r.all().contains(QChar(0x07)), qPrintable(r.all()));
            QVERIFY2(r.all().contains(QLatin1String("two\\nlines")), qPrintable(r.all()));
        }
        // One header, two entries and three factory rows: six lines, the newline shown as "\n".
        QCOMPARE(QString::fromLocal8Bit(ctl({ "history" }).out).split('\n', Qt::SkipEmptyParts).size(), 6);
    }

    // Every column as wide as its widest cell: a name of 50 bytes and the
    // longest action keep two spaces to the next column.
    void historyColumnsHoldTheirCells()
    {
        const QString longName = QStringLiteral("a-very-long-impulse-response-name-of-fifty-bytes-x");
        QCOMPARE(longName.size(), 50);
        SlotRecord r = record();
        SlotRecord::Load first = { QStringLiteral("preview cancelled"), ir("a-clean.wav"), QString(64, 'a'),
            QString(), longName, std::vector<unsigned int>(SlotRecord::Words, 7u) };
        PedalResult<SlotRecordEntry> entry = r.beginLoad(1, first);
        QVERIFY2(entry && r.confirm(*entry), qPrintable(entry.error().userText()));
        SlotRecord::Load second = first;
        second.action = QStringLiteral("import");
        second.name = QStringLiteral("b");
        entry = r.beginLoad(2, second);
        QVERIFY2(entry && r.confirm(*entry), qPrintable(entry.error().userText()));

        const ctlrun::Run run = ctl({ "history" });
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = QString::fromLocal8Bit(run.out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 6);
        const QRegularExpression columns(
            QStringLiteral("^(\\S+ \\S+) {2,}(\\S+) {2,}(\\S+(?: \\S+)?) {2,}(\\S+) {2,}(\\S.*)$"));
        for (const QString& line : lines.mid(1, 2))
            QVERIFY2(columns.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(columns.match(lines[2]).captured(3), QStringLiteral("preview cancelled"));
        QCOMPARE(columns.match(lines[2]).captured(4), longName);
        // The columns start at the same place on every line, the factory rows' too.
        QCOMPARE(lines[1].indexOf(ir("a-clean.wav")), lines[2].indexOf(ir("a-clean.wav")));
        QCOMPARE(lines[3].indexOf(QLatin1String("factory IR")), columns.match(lines[2]).capturedStart(3));
        QCOMPARE(lines[3].indexOf(QLatin1String("65DLX")), columns.match(lines[2]).capturedStart(4));
    }

    // A reader that goes away (| head -1) must not end the upload half-way.
    void closedOutputDoesNotStopTheUpload()
    {
#ifdef Q_OS_WIN
        QSKIP("run by bash with head closing the pipe, as on Linux");
#endif
        // As a shell runs it: QProcess ignores SIGPIPE, and its children
        // would inherit that, so the default is put back for the program.
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(QStringLiteral("bash"),
            { "-c",
                "env --default-signal=PIPE \"$0\" import 1 \"$1\" 2>&1 | head -1 >/dev/null; exit "
                "${PIPESTATUS[0]}",
                QStringLiteral(LP07CTL_PATH), ir("a-clean.wav") });
        QVERIFY(processwait::finished(p, 60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(stored(1).first, QStringLiteral("a-clean"));
    }

    void undoPutsBackTheKeptWords()
    {
        QCOMPARE(ctl({ "import", "1", ir("a-clean.wav") }).exitCode, 0);
        const QString first = stored(1).second;
        QCOMPARE(ctl({ "import", "1", ir("b-crunch.wav") }).exitCode, 0);
        // The source may be gone: the record's words are what goes back.
        QVERIFY(QFile::remove(ir("a-clean.wav")));
        ctlrun::Run r = ctl({ "undo", "1" });
        QVERIFY2(r.exitCode == 0, qPrintable(r.all()));
        QCOMPARE(stored(1).first, QStringLiteral("a-clean"));
        QCOMPARE(stored(1).second, first);
        QCOMPARE(record().entries(1).front().action, QStringLiteral("undo"));

        // Undo again undoes the undo.
        QVERIFY(ctl({ "undo", "1" }).exitCode == 0);
        QCOMPARE(stored(1).first, QStringLiteral("b-crunch"));
        // A clear is put back as a clear.
        QCOMPARE(ctl({ "import", "3", ir("c-room.wav") }).exitCode, 0);
        QCOMPARE(ctl({ "clear", "3" }).exitCode, 0);
        QCOMPARE(ctl({ "import", "3", ir("d-tight.wav") }).exitCode, 0);
        QCOMPARE(ctl({ "undo", "3" }).exitCode, 0);
        QVERIFY(stored(3).first.isEmpty());
        // The record does not reach back before its first entry of a slot.
        r = ctl({ "undo", "2" });
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(
            r.all().contains(QLatin1String("does not know what slot 2 held before")), qPrintable(r.all()));

        // Changed by someone without this record: undo would lose that IR.
        QCOMPARE(ctl({ "import", "1", ir("d-tight.wav") }, path(QStringLiteral("elsewhere"))).exitCode, 0);
        const QString theirs = stored(1).second;
        r = ctl({ "undo", "1" });
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.all().contains(QLatin1String("changed elsewhere")), qPrintable(r.all()));
        QCOMPARE(stored(1).second, theirs);
        // Cleared elsewhere: the factory IR is never lost, and nothing of the record's is in the slot.
        QCOMPARE(ctl({ "clear", "1" }, path(QStringLiteral("elsewhere"))).exitCode, 0);
        r = ctl({ "undo", "1" });
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.all().contains(QLatin1String("was cleared elsewhere"))
                && !r.all().contains(QLatin1String("lose")),
            qPrintable(r.all()));
        QVERIFY(stored(1).first.isEmpty());
    }

    void backupAndRestore()
    {
        QCOMPARE(ctl({ "import", "1", ir("a-clean.wav"), ir("b-crunch.wav") }).exitCode, 0);
        const auto slot1 = stored(1);
        const auto slot2 = stored(2);
        const QString backup = path(QStringLiteral("backup"));
        ctlrun::Run r = ctl({ "backup", backup });
        QVERIFY2(r.exitCode == 0, qPrintable(r.all()));
        QCOMPARE(QDir(backup).entryList(QDir::Files),
            QStringList({ "manifest.json", "slot1-a-clean.wav", "slot2-b-crunch.wav" }));
        const QJsonArray slotList
            = QJsonDocument::fromJson(readAll(backup + "/manifest.json")).object().value("slots").toArray();
        QCOMPARE(slotList[0].toObject().value("source").toString(), ir("a-clean.wav"));
        QCOMPARE(slotList[1].toObject().value("state").toString(), QStringLiteral("kept"));
        QCOMPARE(slotList[2].toObject().value("state").toString(), QStringLiteral("factory"));

        // A slot loaded without this record is listed, not backed up.
        QCOMPARE(ctl({ "import", "3", ir("c-room.wav") }, path(QStringLiteral("elsewhere"))).exitCode, 0);
        r = ctl({ "backup", path(QStringLiteral("backup2")) });
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(
            r.all().contains(QLatin1String("Slot 3:   c-room (not known to the slot record: not backed up)")),
            qPrintable(r.all()));

        QCOMPARE(ctl({ "import", "1", ir("d-tight.wav") }).exitCode, 0);
        QCOMPARE(ctl({ "clear", "2" }).exitCode, 0);

        // A damaged backup is refused before the pedal is touched.
        QFile::copy(backup + "/slot2-b-crunch.wav", path("good.wav"));
        QFile damaged(backup + "/slot2-b-crunch.wav");
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        damaged.seek(500);
        damaged.write("\x55\x55");
        damaged.close();
        r = ctl({ "restore", backup });
        QCOMPARE(r.exitCode, 6);
        QCOMPARE(stored(1).first, QStringLiteral("d-tight"));

        QFile::remove(backup + "/slot2-b-crunch.wav");
        QFile::copy(path("good.wav"), backup + "/slot2-b-crunch.wav");
        r = ctl({ "restore", backup });
        QVERIFY2(r.exitCode == 0, qPrintable(r.all()));
        QCOMPARE(stored(1), slot1);
        QCOMPARE(stored(2), slot2);
        // The backup held no IR for slot 3: what it holds now stays.
        QCOMPARE(stored(3).first, QStringLiteral("c-room"));
    }

    // Files already in a backup folder may be links to files elsewhere:
    // backup replaces them and never writes through them.
    void backupReplacesLinks()
    {
        QCOMPARE(ctl({ "import", "1", ir("a-clean.wav") }).exitCode, 0);
        const QString backup = path(QStringLiteral("backup"));
        QVERIFY(QDir().mkpath(backup));
        for (const char* name : { "victim-wav", "victim-manifest" })
            QVERIFY(QFile(path(QLatin1String(name))).open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(path("victim-wav"), backup + "/slot1-a-clean.wav"));
        QVERIFY(QFile::link(path("victim-manifest"), backup + "/manifest.json"));
        const ctlrun::Run r = ctl({ "backup", backup });
        QVERIFY2(r.exitCode == 0, qPrintable(r.all()));
        QCOMPARE(QFileInfo(path("victim-wav")).size(), 0);
        QCOMPARE(QFileInfo(path("victim-manifest")).size(), 0);
        QVERIFY(!QFileInfo(backup + "/slot1-a-clean.wav").isSymLink());
        QVERIFY(!QFileInfo(backup + "/manifest.json").isSymLink());
        QCOMPARE(ctl({ "restore", backup }).exitCode, 0);
    }

    // A backup folder that cannot be made: refused before the pedal is
    // opened, with the folder and the system's reason.
    void backupFolderNotMade()
    {
        const QString file = path(QStringLiteral("a-file"));
        QVERIFY(QFile(file).open(QIODevice::WriteOnly));
        const ctlrun::Run r = ctl({ "backup", file + QStringLiteral("/backup") });
        QCOMPARE(r.exitCode, exitStatus(ExitCode::Failure));
        QVERIFY2(
            QString::fromLocal8Bit(r.err).contains(
                QStringLiteral("lp07ctl: %1/backup: cannot make the folder: Not a directory\n").arg(file)),
            qPrintable(r.all()));
    }

    void restoreRefusesBeforeThePedal_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("manifest a link out") << "manifest-link"
                                             << "manifest.json: a link to a file outside its folder";
        QTest::newRow("WAV a link out") << "wav-link"
                                        << "slot1-a-clean.wav: a link to a file outside its folder";
        QTest::newRow("manifest a FIFO") << "manifest-fifo"
                                         << "manifest.json: not a regular file (a FIFO)";
        QTest::newRow("WAV a FIFO") << "wav-fifo"
                                    << "slot1-a-clean.wav: not a regular file (a FIFO)";
        QTest::newRow("slot 1 twice") << "twice"
                                      << "manifest.json: slot 1 is listed twice";
    }

    // A backup folder is outside input: nothing in it leads the reader out of
    // it, blocks it, or loads a slot twice; the pedal is left as it is.
    void restoreRefusesBeforeThePedal()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QCOMPARE(ctl({ "import", "1", ir("a-clean.wav"), ir("b-crunch.wav") }).exitCode, 0);
        const QString backup = path(QStringLiteral("backup"));
        QCOMPARE(ctl({ "backup", backup }).exitCode, 0);
        QCOMPARE(ctl({ "clear", "1" }).exitCode, 0);
        const QByteArray before = readAll(path(QStringLiteral("state.json")));

        const QString manifest = backup + "/manifest.json";
        const QString wav = backup + "/slot1-a-clean.wav";
        const QString moved = path(damage);
        if (damage == "manifest-link" || damage == "wav-link") {
#ifdef Q_OS_WIN
            QSKIP("a link here is a symbolic link; Qt makes a shortcut file on Windows");
#endif
            const QString file = damage == "manifest-link" ? manifest : wav;
            QVERIFY(QFile::rename(file, moved));
            QVERIFY(QFile::link(moved, file));
        } else if (damage == "manifest-fifo" || damage == "wav-fifo") {
            const QString file = damage == "manifest-fifo" ? manifest : wav;
            QVERIFY(QFile::remove(file));
#ifdef Q_OS_UNIX
            QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
#else
            QSKIP("FIFOs are a POSIX kind of file");
#endif
        } else {
            QJsonObject o = QJsonDocument::fromJson(readAll(manifest)).object();
            QJsonArray list = o.value("slots").toArray();
            QJsonObject second = list[1].toObject();
            second["slot"] = 1;
            list[1] = second;
            o["slots"] = list;
            QFile file(manifest);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QJsonDocument(o).toJson());
        }
        const ctlrun::Run r = ctl({ "restore", backup });
        QVERIFY2(!r.crashed, "restore hung or crashed");
        QCOMPARE(r.exitCode, exitStatus(ExitCode::FileRefused));
        QVERIFY2(r.all().contains(message), qPrintable(r.all()));
        QCOMPARE(readAll(path(QStringLiteral("state.json"))), before);
    }

    // The moment the last packet's (or the clear's) answer is lost, to a
    // pulled cable, a silent pedal or Ctrl-C: the pedal may hold the change,
    // so the record keeps it pending and then agrees with what the pedal
    // stores; the next command (undo) goes on from there.
    void faultMomentsKeepTheRecordTrue_data()
    {
        QTest::addColumn<QString>("command"); // import, clear, undo, restore
        QTest::addColumn<QString>("fault"); // VPEDAL_ variable, NAME=VALUE
        QTest::addColumn<bool>("interrupt"); // SIGINT once the last packet is out
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("holds"); // what slot 1 stores after
        QTest::addColumn<QString>("undone"); // what it stores after a following undo
        const int lost = exitStatus(ExitCode::PedalLost);
        const int silent = exitStatus(ExitCode::NoAcknowledge);
        const int stopped = exitStatus(ExitCode::Interrupted);
        QTest::newRow("import, unplugged") << "import"
                                           << "UNPLUG_AFTER=16" << false << lost << "b-crunch"
                                           << "a-clean";
        QTest::newRow("import, silent") << "import"
                                        << "DROP_ACK=12" << false << silent << "b-crunch"
                                        << "a-clean";
        QTest::newRow("import, Ctrl-C") << "import"
                                        << "DELAY_ACK=12:3000" << true << stopped << "b-crunch"
                                        << "a-clean";
        QTest::newRow("clear, unplugged") << "clear"
                                          << "UNPLUG_AFTER=4" << false << lost << ""
                                          << "a-clean";
        QTest::newRow("undo, unplugged") << "undo"
                                         << "UNPLUG_AFTER=16" << false << lost << "a-clean"
                                         << "b-crunch";
        QTest::newRow("undo, silent") << "undo"
                                      << "DROP_ACK=12" << false << silent << "a-clean"
                                      << "b-crunch";
        QTest::newRow("restore, unplugged") << "restore"
                                            << "UNPLUG_AFTER=16" << false << lost << "a-clean"
                                            << "b-crunch";
        QTest::newRow("restore, Ctrl-C") << "restore"
                                         << "DELAY_ACK=12:3000" << true << stopped << "a-clean"
                                         << "b-crunch";
    }
    void faultMomentsKeepTheRecordTrue()
    {
        QFETCH(QString, command);
        QFETCH(QString, fault);
        QFETCH(bool, interrupt);
#ifdef Q_OS_WIN
        if (interrupt)
            QSKIP("SIGINT to another process is POSIX's (the console's Ctrl-C has a test of its own)");
#endif
        QFETCH(int, exitCode);
        QFETCH(QString, holds);
        QFETCH(QString, undone);
        QCOMPARE(ctl({ "import", "1", ir("a-clean.wav") }).exitCode, 0);
        const QString backup = path(QStringLiteral("backup"));
        QStringList args;
        if (command == QLatin1String("import")) {
            args = QStringList { "import", "1", ir("b-crunch.wav") };
        } else if (command == QLatin1String("clear")) {
            args = QStringList { "clear", "1" };
        } else if (command == QLatin1String("undo")) {
            QCOMPARE(ctl({ "import", "1", ir("b-crunch.wav") }).exitCode, 0);
            args = QStringList { "undo", "1" };
        } else {
            QCOMPARE(ctl({ "backup", backup }).exitCode, 0);
            QCOMPARE(ctl({ "import", "1", ir("b-crunch.wav") }).exitCode, 0);
            args = QStringList { "restore", backup };
        }

        QProcessEnvironment e = env();
        e.insert(QStringLiteral("VPEDAL_") + fault.section('=', 0, 0), fault.section('=', 1));
        const QString log = path(QStringLiteral("pedal.log"));
        e.insert(QStringLiteral("VPEDAL_LOG"), log);
        QProcess p;
        p.setProcessEnvironment(e);
        const ctlrun::OutputFiles output(p);
        processwait::start(p, QStringLiteral(LP07CTL_PATH), args);
        QVERIFY(p.waitForStarted());
        if (interrupt) {
            // The name packet (the 13th upload packet) is out; its answer is held back.
            QTRY_VERIFY_WITH_TIMEOUT(readAll(log).count("\"dir\":\"out\",\"cmd\":\"0xE2\"") >= 13, 20000);
#ifndef Q_OS_WIN
            QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
#endif
        }
        QVERIFY(processwait::finished(p, 60000));
        const QString all = QString::fromLocal8Bit(output.out(p) + output.err(p));
        QVERIFY2(p.exitCode() == exitCode, ctlrun::failureText(p.exitCode(), all).constData());
        QVERIFY2(all.contains(command == QLatin1String("clear") ? QLatin1String("may have been cleared")
                                                                : QLatin1String("may hold")),
            ctlrun::failureText(p.exitCode(), all).constData());

        // The record agrees with what the pedal stores, word for word.
        auto agrees = [&](const QString& name) {
            const auto onPedal = stored(1);
            QCOMPARE(onPedal.first, name);
            const SlotRecord::SlotView view = record().view(1, name.isEmpty() ? Factory1 : name, Factory1);
            QVERIFY2(view.kind == SlotRecord::SlotView::Kind::Known, qPrintable(name));
            QCOMPARE(view.held->isLoad(), !name.isEmpty());
            if (view.held->isLoad())
                QCOMPARE(keptHex(*view.held), onPedal.second);
        };
        agrees(holds);
        const ctlrun::Run r = ctl({ "undo", "1" });
        QVERIFY2(r.exitCode == 0, qPrintable(r.all()));
        agrees(undone);
        for (const SlotRecordEntry& entry : record().entries(1))
            QVERIFY2(!entry.pending, qPrintable(entry.name));
    }

    // browse's first step loses its last answer to a pulled cable: the pedal
    // stores that file, and the record says so (pending, its words).
    void browseLastAnswerLost()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty())
            QSKIP("no tmux");
        if (!qEnvironmentVariableIsEmpty("LP07_SANITIZE"))
            QSKIP("terminal sessions run in the plain build");
        QCOMPARE(ctl({ "import", "2", ir("a-clean.wav") }).exitCode, 0);
        const QString folder = path(QStringLiteral("browse"));
        QDir().mkpath(folder);
        QVERIFY(QFile::copy(ir("b-crunch.wav"), folder + QStringLiteral("/b-crunch.wav")));
        QProcessEnvironment e = env();
        // Version, device data, IR status, then the first file's 13 packets.
        e.insert(QStringLiteral("VPEDAL_UNPLUG_AFTER"), QStringLiteral("16"));
        const TerminalSession session(
            e, QStringLiteral("'%1' browse 2 '%2'").arg(QStringLiteral(LP07CTL_PATH), folder));
        QTRY_VERIFY_WITH_TIMEOUT(session.screen().contains(QLatin1String("EXIT=")), 20000);
        const QString shown = session.screen();
        QVERIFY2(shown.contains(QStringLiteral("EXIT=%1").arg(exitStatus(ExitCode::PedalLost))),
            qPrintable(shown));
        QVERIFY2(shown.contains(QLatin1String("may hold b-crunch")), qPrintable(shown));
        QCOMPARE(stored(2).first, QStringLiteral("b-crunch"));
        const SlotRecord::SlotView view
            = record().view(2, QStringLiteral("b-crunch"), QStringLiteral("A15 1x12"));
        QVERIFY(view.kind == SlotRecord::SlotView::Kind::Known);
        QCOMPARE(keptHex(*view.held), stored(2).second);
    }

    // A pending load whose name is the name of the IR the slot held before,
    // with other words: the name cannot tell which the pedal holds, so the
    // slot is unknown, not backed up, and not overwritten by undo.
    void pendingOfTheSameNameIsUnknown()
    {
        QCOMPARE(ctl({ "import", "1", ir("a-clean.wav") }).exitCode, 0);
        const auto before = stored(1);
        SlotRecord::Load other { QStringLiteral("import"), ir("a-clean.wav"), QString(), QString(),
            QStringLiteral("a-clean"), std::vector<unsigned int>(SlotRecord::Words, 0x123456u) };
        SlotRecord writer = record();
        const PedalResult<SlotRecordEntry> begun = writer.beginLoad(1, other);
        QVERIFY2(begun, qPrintable(begun.error().userText()));

        const QString backup = path(QStringLiteral("backup"));
        ctlrun::Run r = ctl({ "backup", backup });
        QVERIFY2(r.exitCode == 0, qPrintable(r.all()));
        QVERIFY2(r.all().contains(
                     QLatin1String("Slot 1:   a-clean (not known to the slot record: not backed up)")),
            qPrintable(r.all()));
        const QJsonArray slotList
            = QJsonDocument::fromJson(readAll(backup + "/manifest.json")).object().value("slots").toArray();
        QCOMPARE(slotList[0].toObject().value("state").toString(), QStringLiteral("unknown"));
        QVERIFY(!QFile::exists(backup + "/slot1-a-clean.wav"));

        r = ctl({ "undo", "1" });
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.all().contains(QLatin1String("cannot tell")), qPrintable(r.all()));
        QCOMPARE(stored(1), before);
    }

    // Every name a manifest gives goes through the pedal's cut, so that the
    // record names what the pedal stores; an empty one is refused.
    void restoreNamesTakeThePedalsCut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::newRow("over 50 bytes") << QString(60, QLatin1Char('x')) << QString(50, QLatin1Char('x'));
        QTest::newRow("with a NUL") << QStringLiteral("ab") + QChar(0) + QStringLiteral("cd") << "ab";
        QTest::newRow("cut inside a character") << QString(26, QChar(0xE9)) << QString(25, QChar(0xE9));
        QTest::newRow("empty") << QString() << QString();
    }
    void restoreNamesTakeThePedalsCut()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QCOMPARE(ctl({ "import", "1", ir("a-clean.wav") }).exitCode, 0);
        const QString backup = path(QStringLiteral("backup"));
        QCOMPARE(ctl({ "backup", backup }).exitCode, 0);
        QJsonObject manifest = QJsonDocument::fromJson(readAll(backup + "/manifest.json")).object();
        QJsonArray slotList = manifest.value("slots").toArray();
        QJsonObject first = slotList[0].toObject();
        first["name"] = name;
        slotList[0] = first;
        manifest["slots"] = slotList;
        QVERIFY(irfixtures::writeFile(backup + "/manifest.json", QJsonDocument(manifest).toJson()));
        QCOMPARE(ctl({ "import", "1", ir("b-crunch.wav") }).exitCode, 0);

        const ctlrun::Run r = ctl({ "restore", backup });
        if (stored.isEmpty()) {
            QCOMPARE(r.exitCode, exitStatus(ExitCode::FileRefused));
            QCOMPARE(this->stored(1).first, QStringLiteral("b-crunch"));
            return;
        }
        QVERIFY2(r.exitCode == 0, qPrintable(r.all()));
        QCOMPARE(this->stored(1).first, stored);
        QCOMPARE(record().entries(1).front().name, stored);
        QVERIFY(!record().changedElsewhere(1, stored, Factory1));
    }

    // The history of a slot begins with its factory IR: undo of the first
    // recorded load clears the slot, as browse's q does.
    void undoOfTheFirstLoadClears()
    {
        QCOMPARE(ctl({ "import", "2", ir("a-clean.wav") }).exitCode, 0);
        // What the history shows below the first load is what undo puts back.
        QStringList lines
            = QString::fromLocal8Bit(ctl({ "history", "2" }).out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[2].contains(QRegularExpression("^before the first load +2 +factory IR +A15 1x12$")),
            qPrintable(lines[2]));
        const ctlrun::Run r = ctl({ "undo", "2" });
        QVERIFY2(r.exitCode == 0, qPrintable(r.all()));
        QVERIFY(stored(2).first.isEmpty());
        QVERIFY2(r.out.contains("Slot 2:   A15 1x12 (put back; was a-clean)"), qPrintable(r.all()));
        lines = QString::fromLocal8Bit(ctl({ "history", "2" }).out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[1].contains(QRegularExpression(" 2 +undo +A15 1x12 +\\(factory IR\\)$")),
            qPrintable(lines[1]));
        const SlotRecordEntry newest = record().entries(2).front();
        QVERIFY(!newest.isLoad());
        QCOMPARE(newest.action, QStringLiteral("undo"));
        QVERIFY(!newest.pending);
    }

    void pedalGoneLeavesNoEntry_data()
    {
        QTest::addColumn<QString>("unplugAfter");
        // The version request, device data and IR status go out; the names never come.
        QTest::newRow("before the names") << QStringLiteral("3");
        QTest::newRow("during the upload") << QStringLiteral("7");
    }

    // The entry is written before the pedal answers; a pedal that goes away
    // before it has the IR must not leave it behind, not even as pending.
    void pedalGoneLeavesNoEntry()
    {
        QFETCH(QString, unplugAfter);
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("VPEDAL_UNPLUG_AFTER"), unplugAfter);
        const ctlrun::Run r = ctlrun::run({ "import", "1", ir("a-clean.wav") }, e);
        QVERIFY2(r.exitCode == exitStatus(ExitCode::PedalLost), qPrintable(r.all()));
        QCOMPARE(record().entries().size(), 0u);
        QVERIFY(stored(1).first.isEmpty());
    }

    // No room for the kept words: the import is refused and the pedal keeps what it had.
    void fullDiskLeavesThePedalAlone()
    {
        const QString refused = userNamespaceRefused();
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        QCOMPARE(ctl({ "import", "1", ir("a-clean.wav") }).exitCode, 0);
        const QByteArray before = readAll(path(QStringLiteral("state.json")));
        const QString full = path(QStringLiteral("full"));
        QDir().mkpath(full);
        // A 4 KiB file system of its own: smaller than one kept WAV.
        QProcess p;
        p.setProcessEnvironment(env(full));
        p.start(QStringLiteral("unshare"),
            { "-rm", "sh", "-c",
                QStringLiteral("mount -t tmpfs -o size=4k tmpfs \"$XDG_DATA_HOME\" || exit 99; exec \"$0\" "
                               "import 1 \"$1\""),
                QStringLiteral(LP07CTL_PATH), ir("b-crunch.wav") });
        QVERIFY(processwait::finished(p, 60000));
        if (p.exitCode() == 99)
            QSKIP("no tmpfs in a user namespace here");
        const QString all = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(all.contains(QLatin1String("slot 1 left as it is: the slot record cannot be written")),
            qPrintable(all));
        // It says which file could not be written, and why, as the system says it.
        QVERIFY2(QRegularExpression(
                     QStringLiteral("cannot be written \\(%1/lp07-editor/\\S+: No space left on device\\)")
                         .arg(QRegularExpression::escape(full)))
                     .match(all)
                     .hasMatch(),
            qPrintable(all));
        QCOMPARE(readAll(path(QStringLiteral("state.json"))), before);
    }

    void recordNotWritable_data()
    {
        QTest::addColumn<QString>("setup"); // shell, run in a mount namespace of its own
        QTest::addColumn<QString>("reason");
        // The words of the import are kept already: only the record's own
        // rewrite (and its lock file) needs room.
        QTest::newRow("full disk") << QStringLiteral(
            "mount -t tmpfs -o size=64k tmpfs \"$XDG_DATA_HOME\" || exit 99; "
            "\"$0\" import 1 \"$1\" >/dev/null 2>&1 || exit 98; "
            "env -u LD_PRELOAD dd if=/dev/zero of=\"$XDG_DATA_HOME/fill\" bs=1k count=100 2>/dev/null; ")
                                   << QStringLiteral("No space left on device");
        QTest::newRow("read-only folder")
            << QStringLiteral("\"$0\" import 1 \"$1\" >/dev/null 2>&1 || exit 98; "
                              "mount --bind \"$XDG_DATA_HOME\" \"$XDG_DATA_HOME\" || exit 99; "
                              "mount -o remount,bind,ro \"$XDG_DATA_HOME\" || exit 99; ")
            << QStringLiteral("Read-only file system");
    }

    // The record cannot be written: the pedal is left alone, and the user
    // is told why, not that another program holds the record.
    void recordNotWritable()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        const QString refused = userNamespaceRefused();
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        const QString data = path(QStringLiteral("data2"));
        QDir().mkpath(data);
        QProcess p;
        p.setProcessEnvironment(env(data));
        p.start(QStringLiteral("unshare"),
            { "-rm", "sh", "-c",
                setup
                    + QStringLiteral("env -u LD_PRELOAD cp \"$VPEDAL_STATE\" \"$VPEDAL_STATE.before\"; exec "
                                     "\"$0\" import 2 \"$1\""),
                QStringLiteral(LP07CTL_PATH), ir("a-clean.wav") });
        QVERIFY(processwait::finished(p, 60000));
        if (p.exitCode() == 99)
            QSKIP("no tmpfs or bind mount in a user namespace here");
        const QString all = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(p.exitCode() == 1, qPrintable(all));
        QVERIFY2(all.contains(QLatin1String("slot 2 left as it is: the slot record cannot be written")),
            qPrintable(all));
        QVERIFY2(all.contains(reason), qPrintable(all));
        QVERIFY2(!all.contains(QLatin1String("locked")), qPrintable(all));
        QCOMPARE(
            readAll(path(QStringLiteral("state.json"))), readAll(path(QStringLiteral("state.json.before"))));
    }
};

QTEST_GUILESS_MAIN(TestLp07CtlRecord)
#include "tst_lp07ctlrecord.moc"
