#include "record/slotrecord.h"

#include "common/appfiles.h"
#include "common/logcategories.h"
#include "common/shownname.h"
#include "platform/durablefile.h"
#include "record/atomicwrite.h"
#include "record/safefile.h"
#include "record/wavwriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QTemporaryFile>
#include <QUuid>

#include <algorithm>
#include <future>

namespace {

constexpr int FormatVersion = 1;
// Another writer holds the lock for one rewrite of a small file.
constexpr int LockWaitMs = 5000;
// A kept WAV is 6 KiB; a larger file there is not one.
constexpr qint64 MaxWordsFileSize = 1 << 20;

QString kindText(SlotRecordEntry::Kind kind)
{
    return kind == SlotRecordEntry::Kind::Clear ? QStringLiteral("clear") : QStringLiteral("load");
}

QString thisProduct()
{
    return QString::fromLatin1(Lp07.productCode.data(), qsizetype(Lp07.productCode.size()));
}

// Names as the pedal shows them, and as entries written with or without a
// factory name's trailing space keep them, match when they read the same.
bool sameName(const QString& a, const QString& b)
{
    return shownIrName(a) == shownIrName(b);
}

bool isSha256(const QString& text)
{
    static const QString hex = QStringLiteral("0123456789abcdef");
    if (text.size() != 64)
        return false;
    for (QChar c : text)
        if (!hex.contains(c))
            return false;
    return true;
}

// QLockFile tells only that it could not make its file, not why: a file of
// one byte is made and synced to find out (a full disk, a read-only folder).
QString whyNotWritable(const QString& folder)
{
    QTemporaryFile probe(folder + QStringLiteral("/.probe.XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    probe.close(); // kept until probe goes
    DurableFile file;
    std::string why;
    if (!file.open(probe.fileName().toStdString(), &why) || !file.write("x", 1, &why) || !file.sync(&why))
        return QString::fromStdString(why);
    return QStringLiteral("the lock file cannot be made");
}

} // namespace

QString SlotRecord::defaultFolder()
{
    return AppFiles::userDataFolder();
}

QString SlotRecord::sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString SlotRecord::fileSha256(const QString& path)
{
    // Only a regular file: a FIFO named as a source would block for ever.
    RegularFile file;
    if (!file.open(SafeFile::systemPath(path)))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (std::uint64_t at = 0; at < file.size();) {
        const std::size_t count
            = std::size_t(std::min<std::uint64_t>(file.size() - at, std::uint64_t(chunk.size())));
        if (!file.readAt(at, chunk.data(), count))
            return {};
        hash.addData(QByteArrayView(chunk.constData(), qsizetype(count)));
        at += count;
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString SlotRecord::wordsSha256(const std::vector<unsigned int>& words)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(words.size() * 3));
    for (unsigned int word : words) {
        bytes.append(char(word & 0xFF));
        bytes.append(char((word >> 8) & 0xFF));
        bytes.append(char((word >> 16) & 0xFF));
    }
    return sha256Hex(bytes);
}

SlotRecord::SlotRecord(const QString& folder)
    : m_folder(folder)
{
}

QString SlotRecord::recordFile() const
{
    return m_folder + QLatin1Char('/') + QLatin1String(RecordFileName);
}

QString SlotRecord::wordsFile(const QString& wordsSha256) const
{
    return m_folder + QLatin1Char('/') + QLatin1String(WordsFolderName) + QLatin1Char('/') + wordsSha256
        + QStringLiteral(".wav");
}

std::optional<SlotRecordEntry> SlotRecord::parse(const QByteArray& line, int number) const
{
    auto skip = [&](const QString& why) {
        const QString message
            = QStringLiteral("%1 line %2 skipped: %3").arg(recordFile()).arg(number).arg(why);
        m_problems.append(message);
        qCWarning(lcRecord, "%s", qPrintable(message));
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (!document.isObject())
        return skip(QStringLiteral("not a JSON object"));
    const QJsonObject o = document.object();
    if (o.value(QLatin1String("v")).toInt() != FormatVersion)
        return skip(QStringLiteral("unknown version"));

    SlotRecordEntry e;
    e.id = o.value(QLatin1String("id")).toString();
    e.time = QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
    e.product = o.value(QLatin1String("product")).toString(thisProduct());
    e.slot = o.value(QLatin1String("slot")).toInt();
    const QString kind = o.value(QLatin1String("kind")).toString();
    e.action = o.value(QLatin1String("action")).toString();
    e.source = o.value(QLatin1String("source")).toString();
    e.sourceSha256 = o.value(QLatin1String("sourceSha256")).toString();
    e.options = o.value(QLatin1String("options")).toString();
    e.name = o.value(QLatin1String("name")).toString();
    e.wordsSha256 = o.value(QLatin1String("words")).toString();
    const QString state = o.value(QLatin1String("state")).toString();
    e.pending = state == QLatin1String("pending");

    if (e.id.isEmpty() || !e.time.isValid())
        return skip(QStringLiteral("no id or time"));
    if (e.slot < 1 || e.slot > UserSlots)
        return skip(QStringLiteral("no slot 1 to %1").arg(UserSlots));
    if (kind == QLatin1String("clear"))
        e.kind = SlotRecordEntry::Kind::Clear;
    else if (kind != QLatin1String("load"))
        return skip(QStringLiteral("unknown kind"));
    if (e.isLoad() && !isSha256(e.wordsSha256))
        return skip(QStringLiteral("a load without the hash of its words"));
    if (!e.pending && state != QLatin1String("done"))
        return skip(QStringLiteral("unknown state"));
    e.time = e.time.toUTC();
    return e;
}

QByteArray SlotRecord::serialise(const SlotRecordEntry& e)
{
    QJsonObject o {
        { QStringLiteral("v"), FormatVersion },
        { QStringLiteral("id"), e.id },
        { QStringLiteral("time"), e.time.toUTC().toString(Qt::ISODateWithMs) },
        { QStringLiteral("product"), e.product },
        { QStringLiteral("slot"), e.slot },
        { QStringLiteral("kind"), kindText(e.kind) },
        { QStringLiteral("action"), e.action },
        { QStringLiteral("name"), e.name },
        { QStringLiteral("state"), e.pending ? QStringLiteral("pending") : QStringLiteral("done") },
    };
    if (e.isLoad()) {
        o[QStringLiteral("source")] = e.source;
        o[QStringLiteral("sourceSha256")] = e.sourceSha256;
        o[QStringLiteral("options")] = e.options;
        o[QStringLiteral("words")] = e.wordsSha256;
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

PedalResult<std::vector<SlotRecord::Line>> SlotRecord::readLines() const
{
    m_problems.clear();
    std::vector<Line> lines;
    QFile file(recordFile());
    if (!file.exists())
        return lines;
    if (!file.open(QIODevice::ReadOnly)) {
        const PedalError error = PedalError::onFile(recordFile(), file.errorString());
        m_problems.append(error.userText());
        return error;
    }
    const QList<QByteArray> texts = file.readAll().split('\n');
    int number = 0;
    for (const QByteArray& text : texts) {
        ++number;
        if (text.trimmed().isEmpty())
            continue;
        lines.push_back(Line { text, parse(text, number) });
    }
    return lines;
}

std::vector<SlotRecordEntry> SlotRecord::entries(int slot) const
{
    std::vector<SlotRecordEntry> result;
    const std::vector<Line> lines = readLines().valueOr({});
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->entry && it->entry->product == thisProduct() && (slot == 0 || it->entry->slot == slot))
            result.push_back(*it->entry);
    return result;
}

std::optional<SlotRecordEntry> SlotRecord::newest(int slot, const QString& pedalName) const
{
    for (const SlotRecordEntry& e : entries(slot))
        if (!e.pending || sameName(e.name, pedalName))
            return e;
    return std::nullopt;
}

bool SlotRecord::changedElsewhere(int slot, const QString& pedalName, const QString& factoryName) const
{
    return !view(slot, pedalName, factoryName).known();
}

std::optional<SlotRecordEntry> SlotRecord::previous(int slot, const QString& pedalName) const
{
    bool pastNewest = false;
    for (const SlotRecordEntry& e : entries(slot)) {
        if (!pastNewest) {
            pastNewest = !e.pending || sameName(e.name, pedalName);
            continue;
        }
        if (!e.pending)
            return e;
    }
    return std::nullopt;
}

namespace {

bool sameContent(const SlotRecordEntry& a, const SlotRecordEntry& b)
{
    return a.kind == b.kind && (!a.isLoad() || a.wordsSha256 == b.wordsSha256);
}

// The first entry from `from` on that can describe the slot: a confirmed one,
// or a pending one whose name the pedal shows.
std::size_t describing(const std::vector<SlotRecordEntry>& list, std::size_t from, const QString& pedalName)
{
    for (std::size_t i = from; i < list.size(); ++i)
        if (!list[i].pending || sameName(list[i].name, pedalName))
            return i;
    return list.size();
}

} // namespace

SlotRecord::SlotView SlotRecord::view(int slot, const QString& pedalName, const QString& factoryName) const
{
    SlotView v;
    const std::vector<SlotRecordEntry> list = entries(slot);
    const std::size_t i = describing(list, 0, pedalName);
    if (i == list.size()) {
        v.kind
            = sameName(pedalName, factoryName) ? SlotView::Kind::Factory : SlotView::Kind::ChangedElsewhere;
        return v;
    }
    const SlotRecordEntry& e = list[i];
    if (!sameName(e.name, pedalName)) {
        v.kind = SlotView::Kind::ChangedElsewhere;
        return v;
    }
    SlotRecordEntry factory;
    factory.slot = slot;
    factory.kind = SlotRecordEntry::Kind::Clear;
    factory.action = QStringLiteral("factory");
    factory.name = factoryName;
    if (e.pending) {
        // Had this change not landed, the slot would hold the next older
        // describing entry, or its factory IR: one that shows the same name
        // with other content cannot be told from it.
        const std::size_t k = describing(list, i + 1, pedalName);
        const SlotRecordEntry& other = k < list.size() ? list[k] : factory;
        if (sameName(other.name, pedalName) && !sameContent(other, e)) {
            v.kind = SlotView::Kind::Ambiguous;
            return v;
        }
    }
    v.kind = SlotView::Kind::Known;
    v.held = e;
    for (std::size_t k = i + 1; k < list.size(); ++k)
        if (!list[k].pending) {
            v.before = list[k];
            return v;
        }
    v.before = factory;
    return v;
}

PedalResult<> SlotRecord::resolve(
    int slot, const QString& pedalName, const QString& factoryName, const SlotRecordEntry* except)
{
    const std::vector<SlotRecordEntry> list = entries(slot);
    auto settles = [&](const SlotRecordEntry& e) { return e.pending && !(except && except->id == e.id); };
    if (std::none_of(list.begin(), list.end(), settles))
        return {};
    const SlotView v = view(slot, pedalName, factoryName);
    if (v.kind == SlotView::Kind::Ambiguous)
        return {};
    std::vector<QString> withdrawn;
    for (const SlotRecordEntry& e : list) {
        if (v.held && e.id == v.held->id)
            break;
        if (!e.pending)
            break;
        if (settles(e))
            withdrawn.push_back(e.id);
    }
    const bool confirmHeld = v.held && settles(*v.held);
    if (withdrawn.empty() && !confirmHeld)
        return {};
    return rewrite([&](std::vector<Line>& lines) {
        std::erase_if(lines, [&](const Line& line) {
            return line.entry
                && std::find(withdrawn.begin(), withdrawn.end(), line.entry->id) != withdrawn.end();
        });
        if (confirmHeld)
            markDone(lines, *v.held);
    });
}

PedalResult<std::vector<unsigned int>> SlotRecord::words(const SlotRecordEntry& entry) const
{
    if (!entry.isLoad())
        return PedalError(PedalError::Kind::Usage, QStringLiteral("a clear keeps no words"));
    const QString path = wordsFile(entry.wordsSha256);
    const PedalResult<QByteArray> bytes
        = SafeFile::read(path, MaxWordsFileSize, {}, PedalError::Kind::Failure);
    if (!bytes)
        return bytes.error();
    std::vector<unsigned int> read;
    if (!WavWriter::readMono24(*bytes, SampleRate, read) || read.size() != std::size_t(Words)
        || wordsSha256(read) != entry.wordsSha256)
        return PedalError::onFile(path, QStringLiteral("damaged (not the words it was kept with)"));
    return read;
}

template <typename Change>
PedalResult<> SlotRecord::rewrite(Change change, const std::function<PedalResult<>()>& beforeRename)
{
    if (PedalResult<> made = SafeFile::makeFolder(m_folder); !made)
        return made;
    QLockFile lock(m_folder + QStringLiteral("/record.lock"));
    if (!lock.tryLock(LockWaitMs))
        return lock.error() == QLockFile::LockFailedError
            ? PedalError(PedalError::Kind::Failure,
                QStringLiteral("%1 is locked by another program").arg(recordFile()))
            : PedalError(PedalError::Kind::Failure,
                QStringLiteral("cannot write in %1: %2").arg(m_folder, whyNotWritable(m_folder)));
    // Rewriting what could not be read would throw its entries away.
    PedalResult<std::vector<Line>> lines = readLines();
    if (!lines)
        return lines.error();
    change(*lines);
    QByteArray bytes;
    for (const Line& line : *lines)
        bytes += line.text + '\n';
    return writeFileAtomically(recordFile(), bytes, beforeRename);
}

PedalResult<SlotRecordEntry> SlotRecord::begin(SlotRecordEntry entry, const SlotRecordEntry* confirming,
    const std::function<PedalResult<>()>& beforeRename)
{
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.product = thisProduct();
    entry.time = QDateTime::currentDateTimeUtc();
    entry.pending = true;
    const PedalResult<> written = rewrite(
        [&](std::vector<Line>& lines) {
            if (confirming)
                markDone(lines, *confirming);
            lines.push_back(Line { serialise(entry), entry });
        },
        beforeRename);
    if (!written)
        return written.error();
    return entry;
}

void SlotRecord::markDone(std::vector<Line>& lines, const SlotRecordEntry& entry)
{
    SlotRecordEntry done = entry;
    done.pending = false;
    for (Line& line : lines)
        if (line.entry && line.entry->id == entry.id)
            line = Line { serialise(done), done };
}

PedalResult<SlotRecordEntry> SlotRecord::beginLoad(
    int slot, const Load& load, const SlotRecordEntry* confirming)
{
    if (slot < 1 || slot > UserSlots || load.words.size() != std::size_t(Words))
        return PedalError(PedalError::Kind::Usage,
            QStringLiteral("a load is %1 words into slot 1 to %2").arg(Words).arg(UserSlots));
    SlotRecordEntry entry;
    entry.slot = slot;
    entry.kind = SlotRecordEntry::Kind::Load;
    entry.action = load.action;
    entry.source = load.source;
    entry.sourceSha256 = load.sourceSha256;
    entry.options = load.options;
    entry.name = load.name;
    entry.wordsSha256 = wordsSha256(load.words);

    // The words first: an entry must never name words that are not kept.
    // They are written and synced beside the record's own write and sync,
    // and the record goes into place only once they are on disk: the order
    // holds, and the two syncs take the time of one.
    const QString path = wordsFile(entry.wordsSha256);
    if (words(entry))
        return begin(entry, confirming);
    if (PedalResult<> made = SafeFile::makeFolder(QFileInfo(path).path()); !made)
        return made.error();
    std::future<PedalResult<>> wordsKept = std::async(
        std::launch::async, [&] { return WavWriter::writeMono24(path, load.words, SampleRate); });
    return begin(entry, confirming, [&] { return wordsKept.get(); });
}

PedalResult<SlotRecordEntry> SlotRecord::beginClear(
    int slot, const QString& action, const QString& factoryName)
{
    if (slot < 1 || slot > UserSlots)
        return PedalError(
            PedalError::Kind::Usage, QStringLiteral("a clear is of slot 1 to %1").arg(UserSlots));
    SlotRecordEntry entry;
    entry.slot = slot;
    entry.kind = SlotRecordEntry::Kind::Clear;
    entry.action = action;
    entry.name = factoryName;
    return begin(entry);
}

PedalResult<> SlotRecord::confirm(const SlotRecordEntry& entry)
{
    return rewrite([&](std::vector<Line>& lines) { markDone(lines, entry); });
}

PedalResult<> SlotRecord::withdraw(const SlotRecordEntry& entry)
{
    // The kept words stay: another entry may name them, and they are small.
    return rewrite([&](std::vector<Line>& lines) {
        std::erase_if(lines, [&](const Line& line) { return line.entry && line.entry->id == entry.id; });
    });
}
