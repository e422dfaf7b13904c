#include "cli/recordcommands.h"

#include "cli/clioutput.h"
#include "cli/devicecommands.h"
#include "record/atomicwrite.h"
#include "record/safefile.h"
#include "record/slotrecord.h"
#include "record/wavwriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Far above a manifest or a kept WAV (2048 words: 6 KiB).
constexpr qint64 MaxBackupFileSize = 1 << 20;

QString timeText(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QJsonObject entryJson(const SlotRecord& record, const SlotRecordEntry& e)
{
    QJsonObject o {
        { QStringLiteral("time"), e.time.toString(Qt::ISODateWithMs) },
        { QStringLiteral("slot"), e.slot },
        { QStringLiteral("kind"), e.isLoad() ? QStringLiteral("load") : QStringLiteral("clear") },
        { QStringLiteral("action"), e.action },
        { QStringLiteral("name"), e.name },
        { QStringLiteral("pending"), e.pending },
    };
    if (e.isLoad()) {
        o[QStringLiteral("source")] = e.source;
        o[QStringLiteral("sourceSha256")] = e.sourceSha256;
        o[QStringLiteral("options")] = e.options;
        o[QStringLiteral("wordsSha256")] = e.wordsSha256;
        o[QStringLiteral("wordsFile")] = record.wordsFile(e.wordsSha256);
    }
    return o;
}

} // namespace

RecordCommands::RecordCommands(CliOutput& out, DeviceCommands& device)
    : m_out(out)
    , m_device(device)
{
}

QString RecordCommands::safeFileName(const QString& name)
{
    QString safe;
    for (QChar c : name) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.')
            || c == QLatin1Char('(') || c == QLatin1Char(')'))
            safe += c;
        else if (!safe.endsWith(QLatin1Char('_')))
            safe += QLatin1Char('_');
    }
    // No hidden files, no "..", never empty.
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    safe = safe.left(80);
    return safe.isEmpty() ? QStringLiteral("IR") : safe;
}

void RecordCommands::reportSkipped(const SlotRecord& record)
{
    for (const QString& problem : record.problems())
        m_out.note(problem);
}

ExitCode RecordCommands::history(const CommandArgs& args)
{
    int slot = 0;
    if (!args.positional.isEmpty()) {
        slot = DeviceCommands::parseSlot(args.positional.first());
        if (!slot)
            return m_out.fail(
                ExitCode::Usage, QStringLiteral("SLOT is 1, 2 or 3, not '%1'").arg(args.positional.first()));
    }
    const SlotRecord record;
    const std::vector<SlotRecordEntry> entries = record.entries(slot);
    reportSkipped(record);
    if (args.json) {
        QJsonArray list;
        for (const SlotRecordEntry& e : entries)
            list.append(entryJson(record, e));
        QJsonArray skipped;
        for (const QString& problem : record.problems())
            skipped.append(problem);
        m_out.json(QJsonObject { { QStringLiteral("record"), record.recordFile() },
            { QStringLiteral("entries"), list }, { QStringLiteral("skipped"), skipped } });
        return ExitCode::Success;
    }
    if (entries.empty()) {
        m_out.note(
            QStringLiteral("the slot record (%1) holds nothing%2")
                .arg(record.recordFile(), slot ? QStringLiteral(" for slot %1").arg(slot) : QString()));
        return ExitCode::Success;
    }
    std::vector<QStringList> rows { { QStringLiteral("TIME"), QStringLiteral("SLOT"),
        QStringLiteral("ACTION"), QStringLiteral("NAME"), QStringLiteral("SOURCE") } };
    for (const SlotRecordEntry& e : entries) {
        QString source = e.isLoad() ? e.source : QStringLiteral("(factory IR)");
        if (!e.options.isEmpty())
            source += QStringLiteral(" [%1]").arg(e.options);
        if (e.pending)
            source += QStringLiteral(" (pending: not confirmed by the pedal)");
        rows.push_back({ timeText(e.time), QString::number(e.slot), e.action, e.name, source });
    }
    // Each column as wide as its widest cell, as printed (escaped), and two
    // spaces to the next: names run to 50 bytes, actions to "preview cancelled".
    qsizetype widths[4] = {};
    for (const QStringList& row : rows)
        for (int i = 0; i < 4; ++i)
            widths[i] = std::max(widths[i], CliOutput::shown(row[i]).size());
    for (const QStringList& row : rows) {
        QString line;
        for (int i = 0; i < 4; ++i)
            line += CliOutput::shown(row[i]).leftJustified(widths[i] + 2);
        m_out.result(line + row[4]);
    }
    return ExitCode::Success;
}

ExitCode RecordCommands::undo(const CommandArgs& args)
{
    const int slot = DeviceCommands::parseSlot(args.positional.first());
    if (!slot)
        return m_out.fail(
            ExitCode::Usage, QStringLiteral("SLOT is 1, 2 or 3, not '%1'").arg(args.positional.first()));
    ExitCode code = m_device.openWithNames(args);
    if (code != ExitCode::Success)
        return code;
    SlotRecord record;
    const QString current = m_device.slotName(slot);
    // Putting something back over an IR the record does not hold would lose it for good.
    if (record.changedElsewhere(slot, current, DeviceCommands::factoryName(slot))) {
        // A factory IR can always be had again: there is nothing to lose,
        // and nothing the record put there to go back from.
        if (current == DeviceCommands::factoryName(slot))
            return m_out.fail(ExitCode::Failure,
                QStringLiteral(
                    "slot %1 was cleared elsewhere and holds its factory IR (%2): the slot record's "
                    "last change to it is no longer there, so there is nothing to undo")
                    .arg(slot)
                    .arg(current));
        return m_out.fail(ExitCode::Failure,
            QStringLiteral("slot %1 holds %2, which the slot record does not know (changed elsewhere); "
                           "undo would lose it")
                .arg(slot)
                .arg(current));
    }
    const std::optional<SlotRecordEntry> before = record.previous(slot, current);
    reportSkipped(record);
    if (!before)
        return m_out.fail(ExitCode::Failure,
            QStringLiteral("the slot record does not know what slot %1 held before %2")
                .arg(slot)
                .arg(current));

    if (before->isLoad()) {
        SlotRecord::Load load { QStringLiteral("undo"), before->source, before->sourceSha256, before->options,
            before->name, {} };
        QString error;
        if (!record.words(*before, load.words, &error))
            return m_out.fail(
                ExitCode::Failure, QStringLiteral("cannot put back %1: %2").arg(before->name, error));
        code = m_device.loadSlot(record, slot, load, true);
    } else {
        code = m_device.clearSlot(record, slot, QStringLiteral("undo"));
    }
    m_device.close();
    if (code != ExitCode::Success)
        return code;
    m_out.result(QStringLiteral("Slot %1:   %2 (put back; was %3)").arg(slot).arg(before->name, current));
    return ExitCode::Success;
}

ExitCode RecordCommands::backup(const CommandArgs& args)
{
    const QString folder = args.positional.first();
    if (!QDir().mkpath(folder))
        return m_out.fail(ExitCode::Failure, QStringLiteral("%1: cannot make the folder").arg(folder));
    ExitCode code = m_device.openWithNames(args);
    if (code != ExitCode::Success)
        return code;
    const SlotRecord record;
    QJsonArray slotList;
    for (int slot = 1; slot <= SlotRecord::UserSlots; ++slot) {
        const QString name = m_device.slotName(slot);
        const std::optional<SlotRecordEntry> e = record.newest(slot, name);
        QJsonObject o { { QStringLiteral("slot"), slot }, { QStringLiteral("name"), name } };
        const bool known = e && e->name == name;
        if (known && e->isLoad()) {
            std::vector<unsigned int> words;
            QString error;
            if (!record.words(*e, words, &error))
                return m_out.fail(
                    ExitCode::Failure, QStringLiteral("slot %1 (%2): %3").arg(slot).arg(name, error));
            const QString file = QStringLiteral("slot%1-%2.wav").arg(slot).arg(safeFileName(name));
            if (!WavWriter::writeMono24(QDir(folder).filePath(file), words, SlotRecord::SampleRate, &error))
                return m_out.fail(ExitCode::Failure, QStringLiteral("cannot write: %1").arg(error));
            o[QStringLiteral("state")] = QStringLiteral("kept");
            o[QStringLiteral("file")] = file;
            o[QStringLiteral("wordsSha256")] = e->wordsSha256;
            o[QStringLiteral("source")] = e->source;
            o[QStringLiteral("sourceSha256")] = e->sourceSha256;
            o[QStringLiteral("options")] = e->options;
            o[QStringLiteral("time")] = e->time.toString(Qt::ISODateWithMs);
            m_out.result(QStringLiteral("Slot %1:   %2 -> %3").arg(slot).arg(name, file));
        } else if ((known || !e) && name == DeviceCommands::factoryName(slot)) {
            o[QStringLiteral("state")] = QStringLiteral("factory");
            m_out.result(QStringLiteral("Slot %1:   %2 (factory IR, nothing to keep)").arg(slot).arg(name));
        } else {
            o[QStringLiteral("state")] = QStringLiteral("unknown");
            m_out.result(QStringLiteral("Slot %1:   %2 (not known to the slot record: not backed up)")
                             .arg(slot)
                             .arg(name));
        }
        slotList.append(o);
    }
    m_device.close();
    reportSkipped(record);
    const QJsonObject manifest { { QStringLiteral("version"), 1 }, { QStringLiteral("slots"), slotList } };
    QString error;
    if (!writeFileAtomically(
            QDir(folder).filePath(QLatin1String(ManifestName)), QJsonDocument(manifest).toJson(), &error))
        return m_out.fail(ExitCode::Failure, QStringLiteral("cannot write: %1").arg(error));
    return ExitCode::Success;
}

ExitCode RecordCommands::restore(const CommandArgs& args)
{
    const QDir folder(args.positional.first());
    // A backup folder is outside input: every file is read from the folder
    // itself (a link out of it is refused) and only if it is a regular file
    // (a FIFO would block the read for ever).
    const QString manifestPath = folder.filePath(QLatin1String(ManifestName));
    QByteArray manifestBytes;
    QString readError;
    if (!SafeFile::read(manifestPath, manifestBytes, &readError, MaxBackupFileSize, folder.path()))
        return m_out.fail(ExitCode::FileRefused, readError);
    const QJsonObject manifest = QJsonDocument::fromJson(manifestBytes).object();
    if (manifest.value(QLatin1String("version")).toInt() != 1)
        return m_out.fail(
            ExitCode::FileRefused, QStringLiteral("%1: not a backup's manifest").arg(manifestPath));

    // Every WAV is read and checked before the pedal is touched: half a restore
    // from a damaged backup would leave the pedal as no backup describes it.
    struct Planned {
        int slot;
        SlotRecord::Load load;
    };
    std::vector<Planned> plan;
    QList<int> listed;
    for (const QJsonValue& value : manifest.value(QLatin1String("slots")).toArray()) {
        const QJsonObject o = value.toObject();
        const int slot = o.value(QLatin1String("slot")).toInt();
        const QString state = o.value(QLatin1String("state")).toString();
        const QString name = o.value(QLatin1String("name")).toString();
        if (slot < 1 || slot > SlotRecord::UserSlots)
            return m_out.fail(
                ExitCode::FileRefused, QStringLiteral("%1: a slot that is not 1 to 3").arg(manifestPath));
        // Which of two entries is the backup's is not known: neither is loaded.
        if (listed.contains(slot))
            return m_out.fail(ExitCode::FileRefused,
                QStringLiteral("%1: slot %2 is listed twice").arg(manifestPath).arg(slot));
        listed.append(slot);
        // A slot that held its factory IR or an unknown one has no WAV: it
        // stays as it is now, which may be an IR worth more than a clear.
        if (state != QLatin1String("kept")) {
            m_out.note(
                QStringLiteral("slot %1: no IR in the backup (%2); left as it is").arg(slot).arg(name));
            continue;
        }
        // The manifest names a file in its own folder, nothing else.
        const QString wavPath = folder.filePath(safeFileName(o.value(QLatin1String("file")).toString()));
        SlotRecord::Load load { QStringLiteral("restore"), o.value(QLatin1String("source")).toString(),
            o.value(QLatin1String("sourceSha256")).toString(), o.value(QLatin1String("options")).toString(),
            name, {} };
        QByteArray wavBytes;
        if (!SafeFile::read(wavPath, wavBytes, &readError, MaxBackupFileSize, folder.path()))
            return m_out.fail(ExitCode::FileRefused, QStringLiteral("%1; nothing restored").arg(readError));
        if (!WavWriter::readMono24(wavBytes, SlotRecord::SampleRate, load.words)
            || load.words.size() != std::size_t(SlotRecord::Words)
            || SlotRecord::wordsSha256(load.words) != o.value(QLatin1String("wordsSha256")).toString())
            return m_out.fail(ExitCode::FileRefused,
                QStringLiteral("%1: not the words the backup kept for slot %2; nothing restored")
                    .arg(wavPath)
                    .arg(slot));
        plan.push_back({ slot, load });
    }

    ExitCode code = m_device.openWithNames(args);
    if (code != ExitCode::Success)
        return code;
    SlotRecord record;
    for (const Planned& p : plan) {
        code = m_device.loadSlot(record, p.slot, p.load, true);
        if (code != ExitCode::Success)
            return code;
        m_out.result(QStringLiteral("Slot %1:   %2").arg(p.slot).arg(p.load.name));
    }
    m_device.close();
    return ExitCode::Success;
}
