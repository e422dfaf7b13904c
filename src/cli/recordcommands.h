#pragma once

#include "cli/commandargs.h"
#include "cli/exitcode.h"

class CliOutput;
class DeviceCommands;
class SlotRecord;

// The commands on the slot record: history [SLOT], undo SLOT, backup DIR,
// restore DIR. Every change of the pedal goes through DeviceCommands, which
// writes it to the record.
class RecordCommands {
public:
    static constexpr const char* ManifestName = "manifest.json";

    RecordCommands(CliOutput& out, DeviceCommands& device);

    ExitCode history(const CommandArgs& args);
    ExitCode undo(const CommandArgs& args);
    ExitCode backup(const CommandArgs& args);
    ExitCode restore(const CommandArgs& args);

    // NAME as part of a file name: no folders, no control characters, never empty.
    static QString safeFileName(const QString& name);

private:
    void reportSkipped(const SlotRecord& record);

    CliOutput& m_out;
    DeviceCommands& m_device;
};
