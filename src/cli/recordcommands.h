#pragma once

#include "actions/backup.h"
#include "cli/commandargs.h"
#include "cli/exitcode.h"
#include "record/slotrecord.h"

class CliOutput;
class DeviceCommands;

// The commands on the slot record: history [SLOT], undo SLOT, backup DIR,
// restore DIR. Every change of the pedal goes through DeviceCommands, which
// writes it to the record.
class RecordCommands {
public:
    static constexpr const char* ManifestName = Backup::ManifestName;

    RecordCommands(CliOutput& out, DeviceCommands& device);

    ExitCode history(const CommandArgs& args);
    ExitCode undo(const CommandArgs& args);
    ExitCode backup(const CommandArgs& args);
    ExitCode restore(const CommandArgs& args);

    // NAME as part of a file name: no folders, no control characters, never empty.
    static QString safeFileName(const QString& name);
    // Why a slot whose content the record does not know is not changed.
    static QString unknownSlotText(
        const SlotRecord::SlotView& view, int slot, const QString& name, const char* change);

private:
    void reportSkipped(const SlotRecord& record);

    CliOutput& m_out;
    DeviceCommands& m_device;
};
