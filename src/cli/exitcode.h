// lp07ctl's exit codes, one per kind of failure, so that a script can tell
// them apart. Listed in the README's "Command line" section; never renumber.
#pragma once

#include "common/pedalerror.h"

enum class ExitCode : int {
    Success = 0,
    Failure = 1, // anything else: an output file that cannot be written, ...
    Usage = 2, // unknown command or option, bad slot, missing argument, ambiguous pedal
    NoPedal = 3, // no pedal found, or none at the --device address
    NoPermission = 4, // a pedal is there but may not be opened (udev rule missing) or another program holds it
    WrongMode = 5, // the pedal is in update mode for an application command, or the other way round
    FileRefused = 6, // an IR file neither reader takes, or a firmware container that cannot be used
    NoAcknowledge = 7, // the pedal did not answer or acknowledge in time
    PedalLost = 8, // the pedal went away during the run
    Interrupted = 130, // stopped by Ctrl-C or SIGTERM, the pedal released (128 + SIGINT, as a shell reports it)
};

inline int exitStatus(ExitCode code)
{
    return static_cast<int>(code);
}

// The one mapping between a failure's kind and the code lp07ctl exits with.
inline ExitCode exitCodeFor(PedalError::Kind kind)
{
    switch (kind) {
    case PedalError::Kind::None:
        return ExitCode::Success;
    case PedalError::Kind::Usage:
        return ExitCode::Usage;
    case PedalError::Kind::NoPedal:
        return ExitCode::NoPedal;
    case PedalError::Kind::NoPermission:
        return ExitCode::NoPermission;
    case PedalError::Kind::WrongMode:
        return ExitCode::WrongMode;
    case PedalError::Kind::FileRefused:
        return ExitCode::FileRefused;
    case PedalError::Kind::NoAcknowledge:
        return ExitCode::NoAcknowledge;
    case PedalError::Kind::PedalLost:
        return ExitCode::PedalLost;
    case PedalError::Kind::Stopped:
    case PedalError::Kind::Failure:
        break;
    }
    return ExitCode::Failure;
}

inline PedalError::Kind errorKindFor(ExitCode code)
{
    switch (code) {
    case ExitCode::Success:
        return PedalError::Kind::None;
    case ExitCode::Usage:
        return PedalError::Kind::Usage;
    case ExitCode::NoPedal:
        return PedalError::Kind::NoPedal;
    case ExitCode::NoPermission:
        return PedalError::Kind::NoPermission;
    case ExitCode::WrongMode:
        return PedalError::Kind::WrongMode;
    case ExitCode::FileRefused:
        return PedalError::Kind::FileRefused;
    case ExitCode::NoAcknowledge:
        return PedalError::Kind::NoAcknowledge;
    case ExitCode::PedalLost:
        return PedalError::Kind::PedalLost;
    case ExitCode::Interrupted:
        return PedalError::Kind::Stopped;
    case ExitCode::Failure:
        break;
    }
    return PedalError::Kind::Failure;
}
