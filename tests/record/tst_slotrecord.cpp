// The slot record on its own: newest first, what undo puts back, "changed
// elsewhere", kept words, lines it cannot read, a writer killed mid-write and
// a disk that is full.
#include "common/appfiles.h"
#include "posixfiles.h"
#include "processwait.h"
#include "record/slotrecord.h"
#include "record/wavwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// The same seed gives the same words, so a test can compare kept words with a fresh ramp() instead
// of storing them.
std::vector<unsigned int> ramp(unsigned int seed)
{
    std::vector<unsigned int> words(SlotRecord::Words);
    // The mask keeps each word within 24 bits. Seed 1 starts with 7919 and 112648; a different
    // small seed shifts the whole row.
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = (seed * 7919u + unsigned(i) * 104729u) & 0xFFFFFFu;
    return words;
}

SlotRecord::Load load(const QString& name, unsigned int seed)
{
    // Only the name and the words differ between loads; the 64 letters are the same each time and
    // are not computed from the words.
    return SlotRecord::Load { QStringLiteral("import"), QStringLiteral("/irs/%1.wav").arg(name),
        QString(64, QLatin1Char('a')), QStringLiteral("--trim"), name, ramp(seed) };
}

// Loads and confirms, as a front end does around a pedal that takes the IR.
void loaded(SlotRecord& record, int slot, const QString& name, unsigned int seed)
{
    const PedalResult<SlotRecordEntry> entry = record.beginLoad(slot, load(name, seed));
    QVERIFY2(entry, qPrintable(entry.error().userText()));
    const PedalResult<> confirmed = record.confirm(*entry);
    QVERIFY2(confirmed, qPrintable(confirmed.error().userText()));
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A writer for the kill test: says it has started, then appends confirmed
// loads until it is killed.
constexpr const char* WriterVariable = "LP07_TEST_RECORD_WRITER";

int runWriter(const QString& folder)
{
    SlotRecord record(folder);
    std::fputs("started\n", stdout);
    std::fflush(stdout);
    for (unsigned int i = 0;; ++i) {
        const PedalResult<SlotRecordEntry> entry
            = record.beginLoad(int(i % 3) + 1, load(QStringLiteral("ir%1").arg(i), i % 5));
        if (!entry || !record.confirm(*entry))
            return 1;
    }
}

} // namespace

class TestSlotRecord : public QObject {
    Q_OBJECT

    QString freshFolder()
    {
        m_dirs.push_back(std::make_unique<QTemporaryDir>());
        // The subfolder does not exist yet, so the record has to create it when it first writes.
        return m_dirs.back()->filePath(QStringLiteral("lp07-editor"));
    }
    // A QTemporaryDir deletes its folder when it is destroyed, so they are kept here until the
    // test object goes.
    std::vector<std::unique_ptr<QTemporaryDir>> m_dirs;

private slots:
    void defaultFolderFollowsXdgDataHome()
    {
        // This run's own folder first (on Windows, where Qt follows no XDG
        // variable, it is given one); then the user's data folder.
        const QByteArray own = qgetenv(AppFiles::DataDirVariable);
        auto restore = qScopeGuard([&] {
            if (!own.isEmpty())
                qputenv(AppFiles::DataDirVariable, own);
        });
        qputenv(AppFiles::DataDirVariable, "C:/somewhere/lp07-editor");
        QCOMPARE(SlotRecord::defaultFolder(), QStringLiteral("C:/somewhere/lp07-editor"));
        qunsetenv(AppFiles::DataDirVariable);
#ifdef Q_OS_WIN
        // The user's AppData, whatever XDG_DATA_HOME says.
        qputenv("XDG_DATA_HOME", "C:/somewhere");
        QCOMPARE(SlotRecord::defaultFolder(),
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                + QStringLiteral("/lp07-editor"));
        QVERIFY(SlotRecord::defaultFolder().contains(QStringLiteral("AppData")));
        qunsetenv("XDG_DATA_HOME");
#else
        qputenv("XDG_DATA_HOME", "/tmp/somewhere");
        QCOMPARE(SlotRecord::defaultFolder(), QStringLiteral("/tmp/somewhere/lp07-editor"));
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(SlotRecord::defaultFolder(), QDir::homePath() + QStringLiteral("/.local/share/lp07-editor"));
#endif
    }

    // One rule for a record.jsonl that is a link: every write replaces it
    // (the link's file is read once, its lines carried over), none writes
    // through it into the file it names.
    void recordLinkIsReplacedNeverWrittenThrough()
    {
#ifdef Q_OS_WIN
        QSKIP("a link here is a symbolic link; Qt makes a shortcut file on Windows");
#endif
        const QString elsewhere = freshFolder();
        SlotRecord other(elsewhere);
        loaded(other, 1, QStringLiteral("theirs"), 1);
        const QString target = elsewhere + QStringLiteral("/record.jsonl");
        const QByteArray before = readAll(target);

        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(target, folder + QStringLiteral("/record.jsonl")));
        SlotRecord record(folder);
        // A load (its words written beside the record) and a clear (the record alone).
        const PedalResult<SlotRecordEntry> entry = record.beginLoad(2, load(QStringLiteral("mine"), 2));
        QVERIFY2(entry, qPrintable(entry.error().userText()));
        QCOMPARE(readAll(target), before);
        QVERIFY(!QFileInfo(record.recordFile()).isSymLink());
        QVERIFY(record.confirm(*entry));
        const PedalResult<SlotRecordEntry> clear
            = record.beginClear(3, QStringLiteral("clear"), QStringLiteral("A15 1x12"));
        QVERIFY2(clear && record.confirm(*clear), qPrintable(clear.error().userText()));
        QCOMPARE(readAll(target), before);
        QCOMPARE(record.entries().size(), 3u);
    }

    void newestFirstPerSlotAndWhatUndoPutsBack()
    {
        SlotRecord record(freshFolder());
        loaded(record, 1, QStringLiteral("a"), 1);
        loaded(record, 2, QStringLiteral("b"), 2);
        loaded(record, 1, QStringLiteral("c"), 3);
        const PedalResult<SlotRecordEntry> clear
            = record.beginClear(2, QStringLiteral("clear"), QStringLiteral("A15 1x12"));
        QVERIFY(clear && record.confirm(*clear));

        QStringList all;
        for (const SlotRecordEntry& e : record.entries())
            all << QStringLiteral("%1:%2").arg(e.slot).arg(e.name);
        QCOMPARE(all, QStringList({ "2:A15 1x12", "1:c", "2:b", "1:a" }));
        QCOMPARE(record.entries(1).size(), 2u);
        QVERIFY(record.problems().isEmpty());

        QCOMPARE(record.newest(1, QStringLiteral("c"))->name, QStringLiteral("c"));
        QCOMPARE(record.previous(1, QStringLiteral("c"))->name, QStringLiteral("a"));
        QCOMPARE(record.previous(2, QStringLiteral("A15 1x12"))->name, QStringLiteral("b"));
        QVERIFY(!record.previous(3, QStringLiteral("Twinverb.B 2x12")));
        QVERIFY(!record.entries(2).front().isLoad());
        QVERIFY(record.entries(2).back().isLoad());

        // The kept words are the words sent, whatever happened to the source.
        const PedalResult<std::vector<unsigned int>> words
            = record.words(*record.previous(1, QStringLiteral("c")));
        QVERIFY2(words, qPrintable(words.error().userText()));
        QVERIFY(*words == ramp(1));
        QVERIFY(!record.words(*clear));
    }

    void changedElsewhere_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("pedalName");
        QTest::addColumn<bool>("changed");
        QTest::newRow("as recorded") << 1 << "mine" << false;
        QTest::newRow("renamed by another program") << 1 << "theirs" << true;
        QTest::newRow("never recorded, factory IR") << 3 << "Twinverb.B 2x12" << false;
        // For a slot without entries the factory name is the measure: any other name on the pedal
        // means that another program loaded it.
        QTest::newRow("never recorded, loaded elsewhere") << 3 << "theirs" << true;
    }
    void changedElsewhere()
    {
        QFETCH(int, slot);
        QFETCH(QString, pedalName);
        QFETCH(bool, changed);
        SlotRecord record(freshFolder());
        loaded(record, 1, QStringLiteral("mine"), 1);
        // Slot 1 is the only one with an entry; the last argument is the factory name.
        QCOMPARE(record.changedElsewhere(slot, pedalName, QStringLiteral("Twinverb.B 2x12")), changed);
    }

    // A factory name is compared without the trailing space the pedal sends
    // with it: an entry written with it matches a name shown without it.
    void factoryNamesCompareTrimmed()
    {
        SlotRecord record(freshFolder());
        const PedalResult<SlotRecordEntry> clear
            = record.beginClear(1, QStringLiteral("clear"), QStringLiteral("65DLX 1x12 "));
        QVERIFY2(clear && record.confirm(*clear), qPrintable(clear.error().userText()));
        QVERIFY(!record.changedElsewhere(1, QStringLiteral("65DLX 1x12"), QStringLiteral("65DLX 1x12")));
        QVERIFY(!record.changedElsewhere(1, QStringLiteral("65DLX 1x12 "), QStringLiteral("65DLX 1x12 ")));
        QVERIFY(!record.changedElsewhere(2, QStringLiteral("A15 1x12 "), QStringLiteral("A15 1x12")));
        const PedalResult<SlotRecordEntry> pending
            = record.beginClear(1, QStringLiteral("clear"), QStringLiteral("65DLX 1x12"));
        QVERIFY2(pending, qPrintable(pending.error().userText()));
        QCOMPARE(record.newest(1, QStringLiteral("65DLX 1x12 "))->id, pending->id);
    }

    void pendingCountsOnlyWhenThePedalShowsIt()
    {
        SlotRecord record(freshFolder());
        loaded(record, 1, QStringLiteral("old"), 1);
        const PedalResult<SlotRecordEntry> pending = record.beginLoad(1, load(QStringLiteral("new"), 2));
        QVERIFY(pending && pending->pending);
        // The process ended during the upload: which one the slot holds is the pedal's word.
        QCOMPARE(record.newest(1, QStringLiteral("old"))->name, QStringLiteral("old"));
        QCOMPARE(record.newest(1, QStringLiteral("new"))->name, QStringLiteral("new"));
        QCOMPARE(record.previous(1, QStringLiteral("new"))->name, QStringLiteral("old"));
        QVERIFY(!record.changedElsewhere(1, QStringLiteral("old"), QString()));

        QVERIFY(record.withdraw(*pending));
        QCOMPARE(record.entries(1).size(), 1u);
        QVERIFY(record.changedElsewhere(1, QStringLiteral("new"), QString()));
    }

    void damagedLinesAreSkippedAndKept()
    {
        SlotRecord record(freshFolder());
        loaded(record, 1, QStringLiteral("first"), 1);
        QFile file(record.recordFile());
        QVERIFY(file.open(QIODevice::Append));
        file.write(
            "{\"v\":1,\"id\":\"x\",\"time\":\"2026-01-01T00:00:00.000Z\",\"slot\":1,\"kind\":\"lo"); // cut
                                                                                                     // short
        file.write("\n{\"v\":9,\"whatever\":true}\n");
        file.write("{\"v\":1,\"id\":\"y\",\"time\":\"2026-01-01T00:00:00.000Z\",\"slot\":7,\"kind\":"
                   "\"clear\",\"state\":\"done\"}\n");
        file.write("\xff\xfe garbage");
        file.close();
        loaded(record, 2, QStringLiteral("second"), 2);

        const std::vector<SlotRecordEntry> entries = record.entries();
        QCOMPARE(entries.size(), 2u);
        QCOMPARE(entries[0].name, QStringLiteral("second"));
        QCOMPARE(entries[1].name, QStringLiteral("first"));
        QCOMPARE(record.problems().size(), 4);
        QVERIFY(record.problems().join('\n').contains(QStringLiteral("line 2 skipped")));
        // Writing again kept the lines it could not read, for a person or a later version.
        QVERIFY(readAll(record.recordFile()).contains("\"whatever\":true"));
    }

    // Each entry names the pedal it belongs to; a line from before the record
    // named it is this pedal's, and another product's slots are not this one's.
    void entriesCarryTheProduct()
    {
        SlotRecord record(freshFolder());
        loaded(record, 1, QStringLiteral("mine"), 1);
        QVERIFY(readAll(record.recordFile()).contains("\"product\":\"LP07\""));
        QFile file(record.recordFile());
        QVERIFY(file.open(QIODevice::Append));
        file.write("{\"v\":1,\"id\":\"old\",\"time\":\"2026-01-01T00:00:00.000Z\",\"slot\":2,\"kind\":"
                   "\"clear\",\"action\":\"clear\",\"name\":\"A15 1x12\",\"state\":\"done\"}\n");
        file.write(
            "{\"v\":1,\"id\":\"other\",\"time\":\"2026-01-02T00:00:00.000Z\",\"product\":\"LP99\","
            "\"slot\":1,\"kind\":\"clear\",\"action\":\"clear\",\"name\":\"theirs\",\"state\":\"done\"}\n");
        file.close();

        const std::vector<SlotRecordEntry> entries = record.entries();
        QCOMPARE(entries.size(), 2u);
        QCOMPARE(entries[0].id, QStringLiteral("old"));
        QCOMPARE(entries[0].product, QStringLiteral("LP07"));
        QCOMPARE(entries[1].name, QStringLiteral("mine"));
        QCOMPARE(entries[1].product, QStringLiteral("LP07"));
        QVERIFY(record.problems().isEmpty());
        QVERIFY(!record.changedElsewhere(1, QStringLiteral("mine"), QString()));
        // A rewrite keeps the other product's line as it was.
        loaded(record, 3, QStringLiteral("more"), 3);
        QVERIFY(readAll(record.recordFile()).contains("\"product\":\"LP99\""));
    }

    void damagedKeptWordsAreRefused()
    {
        SlotRecord record(freshFolder());
        loaded(record, 1, QStringLiteral("a"), 1);
        const SlotRecordEntry entry = record.entries().front();
        QFile file(record.wordsFile(entry.wordsSha256));
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.seek(100);
        file.write("\x01");
        file.close();
        const PedalResult<std::vector<unsigned int>> words = record.words(entry);
        QVERIFY(!words);
        QCOMPARE(words.error().userText(),
            record.wordsFile(entry.wordsSha256)
                + QStringLiteral(": damaged (not the words it was kept with)"));
    }

    // A writer killed at any moment leaves the record as it was before one of
    // its rewrites or after it: every line whole, none lost.
    void killedWriterLeavesAWholeRecord()
    {
        const QString folder = freshFolder();
        int lastCount = 0;
        for (int round = 0; round < 6; ++round) {
            QProcess writer;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QLatin1String(WriterVariable), folder);
            writer.setProcessEnvironment(env);
            processwait::start(writer, QCoreApplication::applicationFilePath(), {});
            QVERIFY(writer.waitForStarted());
            // The moment of the kill counts from the writer's own start: a
            // program takes long to start under Wine or on a loaded machine.
            QVERIFY(writer.waitForReadyRead(60000));
            QTest::qWait(150 + 37 * round);
            writer.kill(); // SIGKILL
            QVERIFY(processwait::finished(writer));
            SlotRecord record(folder);
            const std::vector<SlotRecordEntry> entries = record.entries();
            QVERIFY2(record.problems().isEmpty(), qPrintable(record.problems().join('\n')));
            QVERIFY(int(entries.size()) >= lastCount);
            lastCount = int(entries.size());
            for (const SlotRecordEntry& e : entries) {
                const PedalResult<std::vector<unsigned int>> words = record.words(e);
                QVERIFY2(words, qPrintable(words.error().userText()));
            }
        }
        QVERIFY2(lastCount > 0, "the writer never got to write");
    }

    // No room for the words: nothing is claimed, and the caller leaves the pedal alone.
    void fullDiskChangesNothing()
    {
#ifndef Q_OS_UNIX
        QSKIP(posixfiles::NoFileSizeLimit);
#else
        SlotRecord record(freshFolder());
        loaded(record, 1, QStringLiteral("before"), 1);
        const QByteArray before = readAll(record.recordFile());
        // The failure names the file that could not be written and the
        // system's reason.
        auto saysWhatFailed = [](const PedalError& error, const QString& path) {
            return error.path() == path && error.userText() == path + QStringLiteral(": File too large");
        };
        {
            const posixfiles::FileSizeLimit full(4096); // smaller than one kept WAV
            const PedalResult<SlotRecordEntry> refused
                = record.beginLoad(1, load(QStringLiteral("after"), 2));
            QVERIFY(!refused);
            QVERIFY2(saysWhatFailed(refused.error(), record.wordsFile(SlotRecord::wordsSha256(ramp(2)))),
                qPrintable(refused.error().userText()));
        }
        QCOMPARE(readAll(record.recordFile()), before);
        QVERIFY(!QFile::exists(record.wordsFile(SlotRecord::wordsSha256(ramp(2)))));

        // Words already kept, but no room for the record's rewrite.
        {
            const posixfiles::FileSizeLimit full(qMax<rlim_t>(before.size() - 1, 1));
            const PedalResult<SlotRecordEntry> load1 = record.beginLoad(1, load(QStringLiteral("again"), 1));
            QVERIFY(!load1);
            QVERIFY2(
                saysWhatFailed(load1.error(), record.recordFile()), qPrintable(load1.error().userText()));
            const PedalResult<SlotRecordEntry> clear
                = record.beginClear(1, QStringLiteral("clear"), QStringLiteral("65DLX 1x12 "));
            QVERIFY(!clear);
            QVERIFY2(
                saysWhatFailed(clear.error(), record.recordFile()), qPrintable(clear.error().userText()));
        }
        QCOMPARE(readAll(record.recordFile()), before);
#endif
    }

    void readOnlyFolderIsReported()
    {
#ifdef Q_OS_UNIX
        if (geteuid() == 0)
            QSKIP("root writes into a read-only folder");
#else
        QSKIP("Windows does not keep files out of a folder by its read-only attribute");
#endif
        SlotRecord record(freshFolder());
        loaded(record, 1, QStringLiteral("before"), 1);
        QFile::setPermissions(record.folder(), QFile::ReadOwner | QFile::ExeOwner);
        const PedalResult<SlotRecordEntry> refused
            = record.beginClear(1, QStringLiteral("clear"), QStringLiteral("65DLX 1x12 "));
        QFile::setPermissions(record.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!refused);
        QVERIFY2(refused.error().userText().startsWith(
                     QStringLiteral("cannot write in %1: ").arg(record.folder())),
            qPrintable(refused.error().userText()));
        QCOMPARE(record.entries().size(), 1u);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The same program is both test and writer. The variable decides, and it is looked at before
    // any test runs, so a child never starts the test suite itself.
    const QByteArray writerFolder = qgetenv(WriterVariable);
    if (!writerFolder.isEmpty())
        return runWriter(QString::fromLocal8Bit(writerFolder));
    TestSlotRecord test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_slotrecord.moc"
