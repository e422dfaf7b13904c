#include "cli/browsecommand.h"

#include "actions/folderlisting.h"
#include "actions/slotchange.h"
#include "cli/clioutput.h"
#include "cli/devicecommands.h"
#include "cli/rawterminal.h"
#include "cli/recordcommands.h"
#include "record/slotrecord.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <optional>

BrowseCommand::BrowseCommand(CliOutput& out, DeviceCommands& device)
    : m_out(out)
    , m_device(device)
{
}

QStringList BrowseCommand::irFiles(const QString& folder)
{
    return FolderListing::irFiles(folder);
}

ExitCode BrowseCommand::run(const CommandArgs& args)
{
    const int slot = DeviceCommands::parseSlot(args.positional.value(0));
    if (!slot)
        return m_out.fail(
            ExitCode::Usage, QStringLiteral("SLOT is 1, 2 or 3, not '%1'").arg(args.positional.value(0)));
    const QStringList files = irFiles(args.positional.value(1));
    if (files.isEmpty())
        return m_out.fail(
            ExitCode::Usage, QStringLiteral("%1: no WAV or .Gir files").arg(args.positional.value(1)));
    if (!RawTerminal::available())
        return m_out.fail(ExitCode::Usage, QStringLiteral("browse reads keys from a terminal"));

    ExitCode code = m_device.openWithNames(args);
    if (code != ExitCode::Success)
        return code;
    SlotRecord record;
    const QString heldName = m_device.slotName(slot);
    const QString factory = DeviceCommands::factoryName(slot);
    // q and Esc put back what the slot held: the record must know it.
    const SlotRecord::SlotView view = record.view(slot, heldName, factory);
    if (!view.known())
        return m_out.fail(
            ExitCode::Failure, RecordCommands::unknownSlotText(view, slot, heldName, "browsing"));
    const std::optional<SlotRecordEntry> held = view.held;
    const bool heldFactory = !held || !held->isLoad();
    SlotRecord::Load heldLoad;
    if (!heldFactory) {
        const PedalResult<SlotChange::Request> back
            = SlotChange::putBackRequest(record, *held, QStringLiteral("browse"));
        if (!back)
            return m_out.fail(
                back.error().withContext(QStringLiteral("cannot keep %1 to put it back").arg(heldName)));
        heldLoad = back->load;
    }

    const QString options = QString::fromStdString(args.prep.toString());
    m_out.result(QStringLiteral("Slot %1 holds %2. %3 files in %4%5.")
                     .arg(slot)
                     .arg(heldName)
                     .arg(files.size())
                     .arg(args.positional.value(1),
                         options.isEmpty() ? QString() : QStringLiteral(", prepared: ") + options));
    m_out.result(
        QStringLiteral("Right/Left: next/previous   Enter: keep it   q/Esc: put %1 back").arg(heldName));

    RawTerminal terminal;
    bool changed = false;
    QString holds = heldName;
    // The session's newest load is confirmed in the record while no key is
    // waiting, or in the same write that begins the next change: either
    // way the record's writes stay off the way from a key to the pedal.
    std::optional<SlotRecordEntry> unconfirmed;
    auto confirm = [&] {
        if (!unconfirmed)
            return;
        if (PedalResult<> confirmed = SlotChange::confirmLeft(record, *unconfirmed); !confirmed)
            m_out.warn(confirmed.error().userText());
        unconfirmed.reset();
    };
    const auto confirmOnEveryWayOut = qScopeGuard(confirm);
    int index = 0;
    for (;;) {
        SlotRecord::Load load;
        QString summary;
        const QString name = QFileInfo(files[index]).fileName();
        const QString position = QStringLiteral("[%1/%2] %3: ").arg(index + 1).arg(files.size()).arg(name);
        if (m_device.readIrFile(files[index], QStringLiteral("browse"), load, &summary, args.prep)
            == ExitCode::Success) {
            code = m_device.loadSlot(record, slot, load, false, &unconfirmed);
            if (code != ExitCode::Success)
                return code;
            changed = true;
            holds = load.name;
            m_out.result(position + summary);
        } else {
            // Refused as it is or with these options: the session goes on.
            m_out.result(position
                + QStringLiteral("%1; skipped, slot %2 still holds %3").arg(summary).arg(slot).arg(holds));
        }
        if (!terminal.active() || !terminal.keyWaiting())
            confirm();

        int next = index;
        while (next == index) {
            const RawTerminal::Key key = terminal.active() ? terminal.readKey() : RawTerminal::None;
            if (key == RawTerminal::Enter) {
                m_device.close();
                m_out.result(QStringLiteral("Slot %1 keeps %2.").arg(slot).arg(holds));
                return ExitCode::Success;
            }
            if (key == RawTerminal::Quit || key == RawTerminal::Escape || key == RawTerminal::None) {
                if (changed && heldFactory) {
                    confirm();
                    code = m_device.clearSlot(record, slot, QStringLiteral("browse"));
                } else if (changed) {
                    code = m_device.loadSlot(record, slot, heldLoad, false, &unconfirmed);
                }
                m_device.close();
                if (code != ExitCode::Success)
                    return code;
                m_out.result(QStringLiteral("Slot %1 holds %2 again.").arg(slot).arg(heldName));
                return ExitCode::Success;
            }
            if (key == RawTerminal::Right || key == RawTerminal::Left) {
                const int step = key == RawTerminal::Right ? 1 : -1;
                next = std::clamp(index + step, 0, int(files.size()) - 1);
                if (next == index)
                    m_out.note(
                        step > 0 ? QStringLiteral("(the last file)") : QStringLiteral("(the first file)"));
            }
        }
        index = next;
    }
}
