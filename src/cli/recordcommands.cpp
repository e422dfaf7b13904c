#include "cli/recordcommands.h"

#include "actions/backup.h"
#include "actions/restore.h"
#include "cli/clioutput.h"
#include "cli/devicecommands.h"
#include "common/shownname.h"
#include "record/safefile.h"
#include "record/slothistory.h"
#include "record/slotrecord.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// For the table only: local time to the second, 19 characters in a column of 21. The JSON keeps
// milliseconds.
QString timeText(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The source, options and words fields are present only for a load, so a reader of the JSON should
// look at "kind" before asking for them.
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
    return Backup::safeFileName(name);
}

QString RecordCommands::unknownSlotText(
    const SlotRecord::SlotView& view, int slot, const QString& name, const char* change)
{
    if (view.kind == SlotRecord::SlotView::Kind::Ambiguous)
        return QStringLiteral("slot %1 holds %2, but the slot record cannot tell which IR of that name it is "
                              "(a load of the same name did not finish); %3 would lose it")
            .arg(slot)
            .arg(name, QLatin1String(change));
    return QStringLiteral("slot %1 holds %2, which the slot record does not know (changed elsewhere); "
                          "%3 would lose it")
        .arg(slot)
        .arg(name, QLatin1String(change));
}

// The callers query the record first and report afterwards. These go out as notes, apart from the
// command's result.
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
    // The window's history of each slot, the pedal not asked: its entries,
    // then the factory IR where they begin (what undo reaches last).
    QHash<QString, SlotHistory::Row> byId;
    std::vector<SlotHistory::Row> factory;
    for (int n = slot ? slot : 1; n <= (slot ? slot : SlotRecord::UserSlots); ++n) {
        for (const SlotHistory::Row& row :
            SlotHistory::rows(record, n, std::nullopt, DeviceCommands::factoryName(n))) {
            if (row.factory)
                factory.push_back(row);
            else
                byId.insert(row.entry.id, row);
        }
    }
    // Newest first over all slots, as the record lists them.
    std::vector<SlotHistory::Row> entries;
    for (const SlotRecordEntry& e : record.entries(slot))
        entries.push_back(byId.value(e.id, SlotHistory::Row { e, false, false, QString() }));
    reportSkipped(record);
    if (args.json) {
        QJsonArray list;
        for (const SlotHistory::Row& row : entries) {
            QJsonObject o = entryJson(record, row.entry);
            if (!row.problem.isEmpty())
                o[QStringLiteral("problem")] = row.problem;
            list.append(o);
        }
        QJsonArray factoryList;
        for (const SlotHistory::Row& row : factory)
            factoryList.append(QJsonObject {
                { QStringLiteral("slot"), row.entry.slot }, { QStringLiteral("name"), row.entry.name } });
        QJsonArray skipped;
        for (const QString& problem : record.problems())
            skipped.append(problem);
        m_out.json(QJsonObject { { QStringLiteral("record"), record.recordFile() },
            { QStringLiteral("entries"), list }, { QStringLiteral("factory"), factoryList },
            { QStringLiteral("skipped"), skipped } });
        return ExitCode::Success;
    }
    if (entries.empty())
        m_out.note(
            QStringLiteral("the slot record (%1) holds nothing%2")
                .arg(record.recordFile(), slot ? QStringLiteral(" for slot %1").arg(slot) : QString()));
    std::vector<QStringList> rows { { QStringLiteral("TIME"), QStringLiteral("SLOT"),
        QStringLiteral("ACTION"), QStringLiteral("NAME"), QStringLiteral("SOURCE") } };
    for (const SlotHistory::Row& row : entries) {
        const SlotRecordEntry& e = row.entry;
        QString source = e.isLoad() ? e.source : QStringLiteral("(factory IR)");
        if (!e.options.isEmpty())
            source += QStringLiteral(" [%1]").arg(e.options);
        if (e.pending)
            source += QStringLiteral(" (pending: not confirmed by the pedal)");
        if (!row.problem.isEmpty())
            source += QStringLiteral(" (%1: cannot be put back)").arg(row.problem);
        rows.push_back({ timeText(e.time), QString::number(e.slot), e.action, e.name, source });
    }
    for (const SlotHistory::Row& row : factory)
        rows.push_back({ QStringLiteral("before the first load"), QString::number(row.entry.slot),
            QStringLiteral("factory IR"), row.entry.name, QString() });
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
        // A factory row has no source: no spaces after its name either.
        m_out.result(row[4].isEmpty() ? line.trimmed() : line + row[4]);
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
    const SlotRecord::SlotView view = record.view(slot, current, DeviceCommands::factoryName(slot));
    if (!view.known()) {
        // A factory IR can always be had again: there is nothing to lose,
        // and nothing the record put there to go back from.
        if (view.kind == SlotRecord::SlotView::Kind::ChangedElsewhere
            && shownIrName(current) == shownIrName(DeviceCommands::factoryName(slot)))
            return m_out.fail(ExitCode::Failure,
                QStringLiteral(
                    "slot %1 was cleared elsewhere and holds its factory IR (%2): the slot record's "
                    "last change to it is no longer there, so there is nothing to undo")
                    .arg(slot)
                    .arg(current));
        return m_out.fail(ExitCode::Failure, unknownSlotText(view, slot, current, "undo"));
    }
    reportSkipped(record);
    // The history of a slot begins with its factory IR: what the first
    // recorded load replaced is put back by a clear.
    const std::optional<SlotRecordEntry> before = view.before;
    if (!before)
        return m_out.fail(ExitCode::Failure,
            QStringLiteral("the slot record does not know what slot %1 held before %2")
                .arg(slot)
                .arg(current));
    code = m_device.putBack(record, *before, QStringLiteral("undo"), true);
    m_device.close();
    if (code != ExitCode::Success)
        return code;
    m_out.result(QStringLiteral("Slot %1:   %2 (put back; was %3)").arg(slot).arg(before->name, current));
    return ExitCode::Success;
}

ExitCode RecordCommands::backup(const CommandArgs& args)
{
    const QString folder = args.positional.first();
    if (const PedalResult<> made = SafeFile::makeFolder(folder); !made)
        return m_out.fail(made.error());
    ExitCode code = m_device.openWithNames(args);
    if (code != ExitCode::Success)
        return code;
    QStringList names;
    for (int slot = 1; slot <= SlotRecord::UserSlots; ++slot)
        names.append(m_device.slotName(slot));
    m_device.close();
    const SlotRecord record;
    const Backup::Result result = Backup::write(folder, record, names);
    for (const Backup::Slot& s : result.done) {
        switch (s.state) {
        case Backup::Slot::State::Kept:
            m_out.result(QStringLiteral("Slot %1:   %2 -> %3").arg(s.slot).arg(s.name, s.file));
            break;
        case Backup::Slot::State::Factory:
            m_out.result(
                QStringLiteral("Slot %1:   %2 (factory IR, nothing to keep)").arg(s.slot).arg(s.name));
            break;
        case Backup::Slot::State::Unknown:
            m_out.result(QStringLiteral("Slot %1:   %2 (not known to the slot record: not backed up)")
                             .arg(s.slot)
                             .arg(s.name));
            break;
        }
    }
    for (const QString& problem : result.skipped)
        m_out.note(problem);
    if (result.error)
        return m_out.fail(ExitCode::Failure, result.error.userText());
    return ExitCode::Success;
}

ExitCode RecordCommands::restore(const CommandArgs& args)
{
    // Every WAV is read and checked before the pedal is touched.
    const Restore::Plan plan = Restore::check(args.positional.first());
    if (plan.error)
        return m_out.fail(ExitCode::FileRefused, plan.error.userText());
    for (const QString& note : plan.notes)
        m_out.note(note);

    ExitCode code = m_device.openWithNames(args);
    if (code != ExitCode::Success)
        return code;
    SlotRecord record;
    for (const SlotChange::Request& load : plan.loads) {
        code = m_device.loadSlot(record, load.slot, load.load, true);
        if (code != ExitCode::Success)
            return code;
        m_out.result(QStringLiteral("Slot %1:   %2").arg(load.slot).arg(load.load.name));
    }
    m_device.close();
    return ExitCode::Success;
}
