#include "cli/pedalaccess.h"

#include "cli/clioutput.h"
#include "common/appfiles.h"

#include <QRegularExpression>

bool PedalAccess::parseLocation(const QString& text, UsbLocation* where)
{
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
    CliOutput& out, int result, OpenFailure reason, PedalSession::LinkResult wanted, const QString& device)
{
    const QString where
        = device.isEmpty() ? QStringLiteral("the pedal") : QStringLiteral("the pedal at %1").arg(device);
    if (result == PedalSession::UpdateMode)
        return out.fail(ExitCode::WrongMode,
            QStringLiteral("%1 is in its firmware-update mode (see 'lp07ctl update --help')").arg(where));
    if (result == PedalSession::ApplicationMode)
        return out.fail(ExitCode::WrongMode,
            QStringLiteral("%1 is in application mode; a firmware update needs it started in its update mode")
                .arg(where));
    switch (reason) {
    case OpenFailure::NoUsbAccess:
        return out.fail(QZKBaseLibusb::usbStartError());
    case OpenFailure::NoPermission:
        return out.fail(ExitCode::NoPermission,
            QStringLiteral("no permission to open %1: %2")
                .arg(where, AppFiles::accessAdvice(AppFiles::AdviceForm::Clause)));
    case OpenFailure::InterfaceBusy:
        return out.fail(ExitCode::NoPermission,
            QStringLiteral("%1 is in use by another program (the editor?); close it first").arg(where));
    case OpenFailure::Silent:
        return out.fail(
            ExitCode::NoAcknowledge, QStringLiteral("%1 did not answer the version request").arg(where));
    case OpenFailure::None:
    case OpenFailure::NoDevice:
    case OpenFailure::OtherProduct:
    case OpenFailure::OpenError:
        break;
    }
    if (wanted == PedalSession::UpdateMode && device.isEmpty() && reason == OpenFailure::NoDevice)
        return out.fail(ExitCode::NoPedal,
            QStringLiteral("Device disconnected！Please check the device connection status！"));
    QString detail;
    if (!device.isEmpty())
        detail = QStringLiteral(" (%1: %2)")
                     .arg(device, reasonText(reason == OpenFailure::None ? OpenFailure::NoDevice : reason));
    else if (reason != OpenFailure::None && reason != OpenFailure::NoDevice)
        detail = QStringLiteral(" (%1)").arg(reasonText(reason));
    return out.fail(ExitCode::NoPedal, QStringLiteral("No device detected!") + detail);
}
