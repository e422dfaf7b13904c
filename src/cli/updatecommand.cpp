#include "cli/updatecommand.h"

#include "cli/clioutput.h"
#include "cli/interruptwatch.h"
#include "cli/pedalaccess.h"
#include "cli/progressbar.h"
#include "common/appfiles.h"
#include "common/qzkupdatewritethread.h"
#include "usb/pedalsession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>

UpdateCommand::UpdateCommand(CliOutput& out)
    : m_out(out)
    , m_session(PedalSession::createUpdate())
{
}

// Defined here, where PedalSession is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
UpdateCommand::~UpdateCommand() = default;

QString UpdateCommand::defaultContainer()
{
    const QString found = AppFiles::firmwareContainer();
    // constFirst() needs a non-empty list, which holds because the place next to the program is
    // always in it.
    return found.isEmpty() ? AppFiles::firmwareContainerPlaces().constFirst() : found;
}

// Nothing was retried: the pedal stays in its update mode and takes a new run.
ExitCode UpdateCommand::failed()
{
    PedalError error = m_session->updateError();
    if (!error)
        error = PedalError(PedalError::Kind::Failure, QStringLiteral("the update ended without finishing"));
    return m_out.fail(error.withContext(QStringLiteral("Error")));
}

ExitCode UpdateCommand::run(const CommandArgs& args)
{
    // The pedal's mode first: one in application mode cannot take a container, whichever.
    const ExitCode chosen = PedalAccess::choose(m_out, *m_session, args.device, true);
    if (chosen != ExitCode::Success)
        return chosen;
    const int result = m_session->openUpdateMode();
    if (result != PedalSession::UpdateMode)
        return PedalAccess::openFailed(
            m_out, m_session->lastError(), PedalSession::UpdateMode, !args.device.isEmpty());

    QString container;
    if (!args.positional.isEmpty()) {
        container = args.positional.first();
        const QFileInfo info(container);
        if (!info.isFile() || !info.isReadable())
            return m_out.fail(
                ExitCode::FileRefused, QStringLiteral("no firmware container at %1").arg(container));
    } else {
        container = AppFiles::firmwareContainer();
        if (container.isEmpty())
            return m_out.fail(ExitCode::FileRefused,
                QStringLiteral("no firmware container (%1): looked in %2")
                    .arg(QLatin1String(AppFiles::FirmwareFileName),
                        AppFiles::firmwareContainerPlaces().join(QStringLiteral(" and "))));
    }

    m_out.note(QStringLiteral("Loading..."));
    ProgressBar bar(m_out);
    int endType = -1;
    QEventLoop loop;
    QObject::connect(m_session.get(), &PedalSession::updateMessage, &loop, [&](int type, float value) {
        if (type == QZKUpdateWriteThread::MsgProgress) {
            bar.show(int(value), QStringLiteral("firmware"));
            return;
        }
        endType = type;
        loop.quit();
    });
    // Stopping a started update leaves the pedal in its update mode with part
    // of an image: the first Ctrl-C only says so, a second one stops.
    const InterruptHold hold;
    bool stopped = false;
    QObject::connect(&InterruptWatch::instance(), &InterruptWatch::interrupted, &loop, [&](int count) {
        if (count == 1) {
            bar.finish();
            m_out.note(
                QStringLiteral("The update goes on: stopping now would leave the pedal in its update mode "
                               "(running 'lp07ctl update' again recovers it). Press Ctrl-C again to stop."));
            return;
        }
        stopped = true;
        m_session->stopUpdate();
    });
    // Every wait of the worker is bounded, so its last message always comes.
    if (const PedalError refused = m_session->startUpdate(container))
        return m_out.fail(refused);
    loop.exec();
    bar.finish();
    if (stopped && endType != QZKUpdateWriteThread::MsgFinished) {
        m_session->close();
        return m_out.fail(ExitCode::Interrupted,
            QStringLiteral(
                "Stopped: the pedal stays in its update mode; run 'lp07ctl update' again to recover it"));
    }
    if (endType != QZKUpdateWriteThread::MsgFinished)
        return failed();

    m_out.note(QStringLiteral("The pedal restarts; waiting for it in application mode..."));
    if (!m_session->waitForApplicationMode(ComeBackTimeoutMs))
        return m_out.fail(ExitCode::PedalLost,
            QStringLiteral("the pedal did not come back in application mode within %1 s")
                .arg(ComeBackTimeoutMs / 1000));
    // Opened once more for its version answer; in application mode the link
    // stays open without starting anything.
    const int back = m_session->openUpdateMode();
    const PedalSession::Pedal pedal = m_session->currentPedal();
    m_session->close();
    if (back != PedalSession::ApplicationMode)
        // Back in update mode the open succeeded as an open: the mode is the failure.
        return PedalAccess::openFailed(m_out,
            back == PedalSession::UpdateMode
                ? PedalSession::wrongModeError(PedalSession::UpdateMode, pedal.location)
                : m_session->lastError(),
            PedalSession::ApplicationMode, false);
    m_out.result(QStringLiteral("Firmware updated: the pedal at %1 runs version %2 in application mode.")
                     .arg(PedalAccess::locationText(pedal.location), pedal.appVersion));
    return ExitCode::Success;
}
