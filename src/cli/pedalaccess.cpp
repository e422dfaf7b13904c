#include "cli/pedalaccess.h"

#include "cli/clioutput.h"
#include "common/appfiles.h"

#include <QRegularExpression>

// Writes *where only when it returns true, so a refused text leaves the caller's location
// untouched.
bool PedalAccess::parseLocation(const QString& text, UsbLocation* where)
{
    // At most three digits per part, so toInt cannot overflow. "001:007" gives bus 1, address 7;
    // "1:300" passes the pattern but fails the range check below.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,3}):(\\d{1,3})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    const int bus = match.captured(1).toInt();
    const int address = match.captured(2).toInt();
    if (bus > 255 || address > 255)
        return false;
    *where = UsbLocation { bus, address };
    return true;
}

QString PedalAccess::locationText(const UsbLocation& where)
{
    return QStringLiteral("%1:%2").arg(where.bus).arg(where.address);
}

QString PedalAccess::modeName(PedalSession::Mode mode)
{
    // There is no default case, so a compiler can warn when a mode is added; NotAnswering shares
    // the return after the switch.
    switch (mode) {
    case PedalSession::Mode::Application:
        return QStringLiteral("application");
    case PedalSession::Mode::Update:
        return QStringLiteral("update");
    case PedalSession::Mode::NotAnswering:
        break;
    }
    return QStringLiteral("not answering");
}

QJsonObject PedalAccess::pedalJson(const PedalSession::Pedal& pedal)
{
    QJsonObject o;
    o[QStringLiteral("device")] = locationText(pedal.location);
    o[QStringLiteral("bus")] = pedal.location.bus;
    o[QStringLiteral("address")] = pedal.location.address;
    o[QStringLiteral("mode")] = modeName(pedal.mode);
    o[QStringLiteral("product")] = pedal.product;
    o[QStringLiteral("version")] = pedal.appVersion;
    return o;
}

QString PedalAccess::reasonText(OpenFailure reason)
{
    // The session's words for it: the window shows the same ones.
    return PedalSession::openError(reason).userText();
}

ExitCode PedalAccess::choose(CliOutput& out, PedalSession& session, const QString& device, bool changesPedal)
{
    if (!device.isEmpty()) {
        UsbLocation where;
        if (!parseLocation(device, &where))
            return out.fail(ExitCode::Usage,
                QStringLiteral("--device takes BUS:ADDR as 'lp07ctl devices' lists them, e.g. 1:7, not '%1'")
                    .arg(device));
        session.selectPedal(where.bus, where.address);
        return ExitCode::Success;
    }
    session.selectPedal(-1, -1);
    if (!changesPedal)
        return ExitCode::Success;
    const std::vector<UsbLocation> found = session.attachedPedals();
    if (found.size() > 1) {
        QStringList places;
        for (const UsbLocation& where : found)
            places << locationText(where);
        return out.fail(ExitCode::Usage,
            QStringLiteral("%1 pedals are attached (%2): choose one with --device BUS:ADDR")
                .arg(found.size())
                .arg(places.join(QStringLiteral(", "))));
    }
    return ExitCode::Success;
}

ExitCode PedalAccess::openFailed(
    CliOutput& out, const PedalError& error, PedalSession::LinkResult wanted, bool placeAsked)
{
    PedalError shown = error;
    if (error.kind() == PedalError::Kind::WrongMode)
        return out.fail(wanted == PedalSession::UpdateMode
                ? shown.embed({}, QStringLiteral("; a firmware update needs it started in its update mode"))
                : shown.embed({}, QStringLiteral(" (see 'lp07ctl update --help')")));
    switch (error.openFailure()) {
    case OpenFailure::NoPermission:
        return out.fail(
            shown.embed({}, QStringLiteral(": ") + AppFiles::accessAdvice(AppFiles::AdviceForm::Clause)));
    case OpenFailure::InterfaceBusy:
        return out.fail(shown.embed({}, QStringLiteral(" (the editor?); close it first")));
    case OpenFailure::NoUsbAccess:
    case OpenFailure::Silent:
        return out.fail(error);
    case OpenFailure::None:
    case OpenFailure::NoDevice:
    case OpenFailure::OtherProduct:
    case OpenFailure::OpenError:
        break;
    }
    // Anything else is the specified "no pedal" of the window the command
    // stands for, with what the session found in brackets.
    const bool noneAnywhere = !placeAsked && (!error || error.openFailure() == OpenFailure::NoDevice);
    if (wanted == PedalSession::UpdateMode && noneAnywhere)
        return out.fail(ExitCode::NoPedal,
            QStringLiteral("Device disconnected！Please check the device connection status！"));
    const PedalError found = error ? error : PedalSession::openError(OpenFailure::NoDevice);
    const QString detail = noneAnywhere ? QString() : QStringLiteral(" (%1)").arg(found.userText());
    return out.fail(ExitCode::NoPedal, QStringLiteral("No device detected!") + detail);
}
