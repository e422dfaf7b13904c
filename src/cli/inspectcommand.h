#pragma once

#include "cli/commandargs.h"
#include "cli/exitcode.h"

class CliOutput;
struct IrInspection;
class QJsonObject;

// lp07ctl inspect FILE [--wav OUT] [--plot OUT.png] [--json]
class InspectCommand {
public:
    explicit InspectCommand(CliOutput& out)
        : m_out(out)
    {
    }

    ExitCode run(const CommandArgs& args);

    static QJsonObject toJson(const IrInspection& ir);
    static QString toText(const IrInspection& ir);
    // One line for a list of files: format, length, what is kept, peak,
    // clipping, and with options what the preparation did.
    static QString summaryLine(const IrInspection& ir);
    static QString preparedSummary(const IrInspection& ir);

private:
    CliOutput& m_out;
};
