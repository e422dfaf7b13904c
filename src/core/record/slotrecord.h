#pragma once

#include "common/pedalerror.h"
#include "common/pedalmodel.h"
#include "record/slotrecordentry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// The per-user record of what this program put into each user slot, with the
// exact words of every load kept beside it, so that a slot's earlier IR can be
// put back although the pedal cannot give it back.
//
// Files, in folder(): "record.jsonl" (one JSON object per line, oldest first)
// and "words/<SHA-256>.wav" (mono 44100 Hz 24-bit, named by the hash of its
// sample bytes, so that a file loaded twice is kept once). Every change
// rewrites the record to a temporary file that is renamed over it (a reader
// or a killed writer never sees half of it) under a lock file, so that the
// editor and lp07ctl may write at the same time. A line that cannot be read
// is kept as it is, skipped and reported in problems().
//
// A change of the pedal goes in two steps, so that the record never claims a
// load that did not happen and a full disk never leaves the pedal changed
// without a record: begin*() keeps the words and writes the entry as pending
// before the pedal is touched (on failure, leave the pedal alone); after the
// pedal confirmed, confirm(); when the pedal refused or was never reached,
// withdraw().
//
// A write that fails says which file and why, as the system says it
// ("…/record.jsonl: No space left on device", "cannot write in FOLDER: …",
// "…/record.jsonl is locked by another program"); the caller says what it
// was doing.
class SlotRecord {
public:
    static constexpr int Words = Lp07.irWords;
    static constexpr int SampleRate = Lp07.irSampleRate;
    static constexpr int UserSlots = Lp07.userSlots;
    static constexpr const char* RecordFileName = "record.jsonl";
    static constexpr const char* WordsFolderName = "words";

    // ${XDG_DATA_HOME:-~/.local/share}/lp07-editor (AppFiles::userDataFolder)
    static QString defaultFolder();
    static QString sha256Hex(const QByteArray& bytes);
    // Empty when the file cannot be read.
    static QString fileSha256(const QString& path);
    static QString wordsSha256(const std::vector<unsigned int>& words);

    explicit SlotRecord(const QString& folder = defaultFolder());

    QString folder() const { return m_folder; }
    QString recordFile() const;

    // All entries (slot 0) or one slot's, newest first; pending ones included.
    // Entries of another product than this program's pedal are kept in the
    // file but left out here: their slots are another pedal's.
    // Rereads the file; problems() then holds one message per skipped line.
    std::vector<SlotRecordEntry> entries(int slot = 0) const;
    QStringList problems() const { return m_problems; }

    // The newest entry of the slot that describes what the slot holds: a
    // confirmed one, or a pending one whose name the pedal shows.
    std::optional<SlotRecordEntry> newest(int slot, const QString& pedalName) const;
    // The pedal's name for the slot is not the one of the record's newest
    // entry: someone changed the slot without this record. A slot the record
    // never saw is not "changed elsewhere" unless it left its factory IR.
    bool changedElsewhere(int slot, const QString& pedalName, const QString& factoryName) const;
    // What the slot held before its newest entry: the confirmed entry of that
    // slot just older than newest(). None when the record does not reach back.
    std::optional<SlotRecordEntry> previous(int slot, const QString& pedalName) const;

    // What the record makes of a slot that shows pedalName now.
    struct SlotView {
        enum class Kind {
            Known, // `held` describes what the slot holds
            Factory, // the record knows nothing of the slot, which shows its factory IR
            ChangedElsewhere, // the slot shows an IR the record does not know
            // The newest entry that could describe the slot is pending, and the
            // name cannot tell it from what the slot held before it (the same
            // name, other words): what the slot holds is unknown.
            Ambiguous,
        };
        Kind kind = Kind::Factory;
        std::optional<SlotRecordEntry> held;
        // What the slot held before `held`: the confirmed entry just older,
        // or, where the record's history of the slot begins, the factory IR
        // (a clear entry with an empty id). None for Factory and the unknown kinds.
        std::optional<SlotRecordEntry> before;
        bool known() const { return kind == Kind::Known || kind == Kind::Factory; }
    };
    SlotView view(int slot, const QString& pedalName, const QString& factoryName) const;
    // Settles the slot's pending entries by what the pedal shows: the one it
    // shows is confirmed, newer ones it does not show are withdrawn; an
    // ambiguous slot stays as it is. `except`: an entry of the caller's own
    // still in flight. Writes nothing when nothing is pending.
    PedalResult<> resolve(int slot, const QString& pedalName, const QString& factoryName,
        const SlotRecordEntry* except = nullptr);

    // The kept words of a load, checked against their hash.
    PedalResult<std::vector<unsigned int>> words(const SlotRecordEntry& entry) const;
    QString wordsFile(const QString& wordsSha256) const;

    struct Load {
        QString action;
        QString source;
        QString sourceSha256;
        QString options;
        QString name;
        std::vector<unsigned int> words; // Words of them
    };
    // `confirming`, when given, is an earlier entry of this writer confirmed
    // in the same rewrite: one write to the disk instead of two, for a
    // caller that changes the slot again at once (browse).
    PedalResult<SlotRecordEntry> beginLoad(
        int slot, const Load& load, const SlotRecordEntry* confirming = nullptr);
    PedalResult<SlotRecordEntry> beginClear(int slot, const QString& action, const QString& factoryName);
    PedalResult<> confirm(const SlotRecordEntry& entry);
    PedalResult<> withdraw(const SlotRecordEntry& entry);

private:
    struct Line {
        QByteArray text;
        std::optional<SlotRecordEntry> entry;
    };
    // The lines of the record (none when it does not exist yet), or why it
    // cannot be read.
    PedalResult<std::vector<Line>> readLines() const;
    std::optional<SlotRecordEntry> parse(const QByteArray& line, int number) const;
    static QByteArray serialise(const SlotRecordEntry& entry);
    static void markDone(std::vector<Line>& lines, const SlotRecordEntry& entry);
    PedalResult<SlotRecordEntry> begin(SlotRecordEntry entry, const SlotRecordEntry* confirming = nullptr,
        const std::function<PedalResult<>()>& beforeRename = {});
    // Under the lock: reads the lines, lets change() edit them, writes them
    // back (beforeRename: as writeFileAtomically's).
    template <typename Change>
    PedalResult<> rewrite(Change change, const std::function<PedalResult<>()>& beforeRename = {});

    QString m_folder;
    mutable QStringList m_problems;
};
