// lp07ctl's exit codes, one per kind of failure, so that a script can tell
// them apart. Listed in the README's "Command line" section; never renumber.
#pragma once

#include "common/pedalerror.h"

enum class ExitCode : int {
    Success = 0,
    Failure = 1, // anything else: an output file that cannot be written, ...
    Usage = 2, // unknown command or option, bad slot, missing argument, ambiguous pedal
    NoPedal = 3, // no pedal found, or none at the --device address
    NoPermission
    = 4, // a pedal is there but may not be opened (udev rule missing) or another program holds it
    WrongMode = 5, // the pedal is in update mode for an application command, or the other way round
    FileRefused = 6, // an IR file neither reader takes, or a firmware container that cannot be used
    NoAcknowledge = 7, // the pedal did not answer or acknowledge in time
    PedalLost = 8, // the pedal went away during the run
    Interrupted
    = 130, // stopped by Ctrl-C or SIGTERM, the pedal released (128 + SIGINT, as a shell reports it)
};

inline int exitStatus(ExitCode code)
{
    return static_cast<int>(code);
}

// The one mapping between a failure's kind and the code lp07ctl exits with,
// read both ways. A run that was stopped exits through its own path with
// Interrupted; a Stopped kind met anywhere else is a plain failure, so that
// row is read from the code's side only.
struct ExitCodeRow {
    PedalError::Kind kind;
    ExitCode code;
    bool fromCodeOnly = false;
};

inline constexpr ExitCodeRow ExitCodeTable[] = {
    { PedalError::Kind::None, ExitCode::Success },
    { PedalError::Kind::Usage, ExitCode::Usage },
    { PedalError::Kind::NoPedal, ExitCode::NoPedal },
    { PedalError::Kind::NoPermission, ExitCode::NoPermission },
    { PedalError::Kind::WrongMode, ExitCode::WrongMode },
    { PedalError::Kind::FileRefused, ExitCode::FileRefused },
    { PedalError::Kind::NoAcknowledge, ExitCode::NoAcknowledge },
    { PedalError::Kind::PedalLost, ExitCode::PedalLost },
    { PedalError::Kind::Stopped, ExitCode::Interrupted, true },
    { PedalError::Kind::Failure, ExitCode::Failure },
};

inline ExitCode exitCodeFor(PedalError::Kind kind)
{
    for (const ExitCodeRow& row : ExitCodeTable)
        if (row.kind == kind && !row.fromCodeOnly)
            return row.code;
    return ExitCode::Failure;
}

inline PedalError::Kind errorKindFor(ExitCode code)
{
    for (const ExitCodeRow& row : ExitCodeTable)
        if (row.code == code)
            return row.kind;
    return PedalError::Kind::Failure;
}
