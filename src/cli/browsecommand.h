#pragma once

#include "cli/commandargs.h"
#include "cli/exitcode.h"

#include <QStringList>

class CliOutput;
class DeviceCommands;

// browse SLOT FOLDER: the folder's IRs loaded one after the other into a slot
// so that the user hears them through the pedal; → and ← step, Enter keeps the
// one loaded, q or Esc gives the slot back what it held before.
class BrowseCommand {
public:
    BrowseCommand(CliOutput& out, DeviceCommands& device);

    ExitCode run(const CommandArgs& args);

    // The IR files of a folder (WAV and .Gir by their suffix), in name order.
    static QStringList irFiles(const QString& folder);

private:
    CliOutput& m_out;
    DeviceCommands& m_device;
};
