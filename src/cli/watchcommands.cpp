#include "cli/watchcommands.h"

#include "cli/clioutput.h"
#include "cli/interruptwatch.h"
#include "cli/pedalaccess.h"
#include "usb/pedalsession.h"
#include "usb/pedalwaiter.h"
#include "usb/pedalwatcher.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

WatchCommands::WatchCommands(CliOutput& out)
    : m_out(out)
    , m_session(PedalSession::createApplication())
{
}

// Defaulted here because deleting the session needs the complete PedalSession type.
WatchCommands::~WatchCommands() = default;

ExitCode WatchCommands::usbStartFailed()
{
    const PedalError error = QZKBaseLibusb::usbStartError();
    if (error)
        return m_out.fail(error);
    return m_out.fail(ExitCode::Failure, QStringLiteral("cannot watch the USB bus (libusb could not start)"));
}

ExitCode WatchCommands::wait(const CommandArgs& args)
{
    PedalWaiter::Want want = PedalWaiter::Want::AnyMode;
    QString wanted = QStringLiteral("pedal");
    if (args.mode == QLatin1String("application")) {
        want = PedalWaiter::Want::ApplicationMode;
        wanted = QStringLiteral("pedal in application mode");
    } else if (args.mode == QLatin1String("update")) {
        want = PedalWaiter::Want::UpdateMode;
        wanted = QStringLiteral("pedal in update mode");
    }
    const int timeoutMs = args.timeoutSeconds < 0 ? -1 : int(args.timeoutSeconds * 1000 + 0.5);

    PedalWaiter waiter(m_session.get());
    QEventLoop loop;
    int found = PedalSession::NoPedal;
    QObject::connect(&waiter, &PedalWaiter::pedalFound, &loop, [&](int linkResult) {
        found = linkResult;
        loop.quit();
    });
    QObject::connect(&waiter, &PedalWaiter::timedOut, &loop, &QEventLoop::quit);
    if (!waiter.start(want, timeoutMs))
        return usbStartFailed();
    loop.exec();

    if (found == PedalSession::NoPedal) {
        QString why = QStringLiteral("no %1 within %2 s").arg(wanted).arg(args.timeoutSeconds);
        const OpenFailure last = waiter.lastError().openFailure();
        if (last != OpenFailure::None && last != OpenFailure::NoDevice)
            why += QStringLiteral("; the last one found: %1").arg(waiter.lastError().userText());
        return m_out.fail(ExitCode::NoPedal, QStringLiteral("No device detected! (%1)").arg(why));
    }
    const PedalSession::Mode mode
        = found == PedalSession::UpdateMode ? PedalSession::Mode::Update : PedalSession::Mode::Application;
    m_out.result(QStringLiteral("The pedal at %1 answers in %2 mode.")
                     .arg(PedalAccess::locationText(m_session->openedPedal()), PedalAccess::modeName(mode)));
    return ExitCode::Success;
}

ExitCode WatchCommands::watch(const CommandArgs& args)
{
    auto report = [&](const char* event, const PedalSession::Pedal& pedal, bool left) {
        if (args.json) {
            QJsonObject o = PedalAccess::pedalJson(pedal);
            if (left) {
                o.remove(QStringLiteral("mode"));
                o.remove(QStringLiteral("product"));
                o.remove(QStringLiteral("version"));
            } else if (pedal.mode == PedalSession::Mode::NotAnswering) {
                o[QStringLiteral("reason")] = PedalAccess::reasonText(pedal.reason);
            }
            o[QStringLiteral("event")] = QLatin1String(event);
            m_out.result(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
            return;
        }
        QString line = QStringLiteral("%1%2")
                           .arg(QLatin1String(event), -9)
                           .arg(PedalAccess::locationText(pedal.location), -10);
        if (!left) {
            QString mode = PedalAccess::modeName(pedal.mode);
            if (pedal.mode == PedalSession::Mode::NotAnswering)
                mode += QStringLiteral(" (%1)").arg(PedalAccess::reasonText(pedal.reason));
            line += QStringLiteral("%1%2%3").arg(mode, -15).arg(pedal.product, -9).arg(pedal.appVersion);
        }
        m_out.result(line.trimmed());
    };

    PedalWatcher watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &PedalWatcher::pedalArrived, &loop, [&](UsbLocation where) {
        // Asked once as `devices` asks it: opened, one version request, closed.
        PedalSession::Pedal pedal;
        pedal.location = where;
        pedal.reason = OpenFailure::NoDevice;
        for (const PedalSession::Pedal& p : m_session->listPedals()) {
            if (p.location.bus == where.bus && p.location.address == where.address)
                pedal = p;
        }
        report("arrived", pedal, false);
    });
    QObject::connect(&watcher, &PedalWatcher::pedalLeft, &loop, [&](UsbLocation where) {
        PedalSession::Pedal pedal;
        pedal.location = where;
        report("left", pedal, true);
    });
    // Ctrl-C and SIGTERM end a watch through the event loop.
    InterruptHold hold;
    QObject::connect(&InterruptWatch::instance(), &InterruptWatch::interrupted, &loop, &QEventLoop::quit);
    if (!watcher.start())
        return usbStartFailed();
    loop.exec();
    return ExitCode::Success;
}
