#pragma once

#include "cli/commandargs.h"
#include "cli/exitcode.h"

#include <memory>

class CliOutput;
class PedalSession;

// The commands that wait for pedals to come and go, on the core's
// PedalWatcher and PedalWaiter: `wait` and `devices --watch`.
class WatchCommands {
public:
    explicit WatchCommands(CliOutput& out);
    ~WatchCommands();

    // Ends as soon as a pedal (in the wanted mode) answers: 0; at the time-out: 3.
    ExitCode wait(const CommandArgs& args);
    // One line (or JSON line) per pedal that arrives or leaves, those attached
    // at start first; ends with 0 on Ctrl-C (SIGINT) or SIGTERM.
    ExitCode watch(const CommandArgs& args);

private:
    // libusb could not start: its reason, exit 1.
    ExitCode usbStartFailed();

    CliOutput& m_out;
    std::unique_ptr<PedalSession> m_session;
};
