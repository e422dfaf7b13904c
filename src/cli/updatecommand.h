#pragma once

#include "cli/commandargs.h"
#include "cli/exitcode.h"

#include <memory>

class CliOutput;
class PedalSession;

// lp07ctl update [CONTAINER]: the firmware update the editor's firmware
// window runs, on the same worker (QZKUpdateWriteThread) and session; then it
// waits for the pedal to come back in application mode and reports its version.
class UpdateCommand {
public:
    // The pedal leaves the bus after the end frame and enumerates anew.
    static constexpr int ComeBackTimeoutMs = 20000;

    explicit UpdateCommand(CliOutput& out);
    ~UpdateCommand();

    ExitCode run(const CommandArgs& args);

    // Where the editor looks for the firmware container.
    static QString defaultContainer();

private:
    ExitCode failed();

    CliOutput& m_out;
    std::unique_ptr<PedalSession> m_session;
};
