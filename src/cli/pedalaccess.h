#pragma once

#include "cli/exitcode.h"
#include "usb/pedalsession.h"

#include <QJsonObject>
#include <QString>

class CliOutput;

// What every pedal command shares: the --device address, the choice of a
// pedal, and the turning of a failed open into one stderr line and an exit code.
class PedalAccess {
public:
    // "BUS:ADDR", both decimal ("1:7", "001:007").
    static bool parseLocation(const QString& text, UsbLocation* where);
    static QString locationText(const UsbLocation& where);
    static QString modeName(PedalSession::Mode mode);
    static QString reasonText(OpenFailure reason);
    // device, bus, address, mode, product and version of a pedal (reason not included).
    static QJsonObject pedalJson(const PedalSession::Pedal& pedal);

    // Applies --device. Without it a command that changes a pedal refuses to
    // guess when several are attached; one that only reads takes the first
    // that answers, as the editor does.
    static ExitCode choose(CliOutput& out, PedalSession& session, const QString& device, bool changesPedal);

    // The exit code and message for an open that did not give `wanted`:
    // the session's error (PedalSession::lastError()), with lp07ctl's advice;
    // placeAsked: one pedal was named (--device), so that "none found" says where.
    static ExitCode openFailed(
        CliOutput& out, const PedalError& error, PedalSession::LinkResult wanted, bool placeAsked);
};
