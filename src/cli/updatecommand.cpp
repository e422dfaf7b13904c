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
    , m_link(PedalSession::createLink())
    , m_worker(std::make_unique<QZKUpdateWriteThread>())
{
    m_worker->setLibusb(m_link.get());
    m_session = std::make_unique<PedalSession>(m_worker.get());
}

UpdateCommand::~UpdateCommand()
{
    m_session.reset();
    m_worker.reset();
    m_link.reset();
}

QString UpdateCommand::defaultContainer()
{
    const QString found = AppFiles::firmwareContainer();
    return found.isEmpty() ? AppFiles::firmwareContainerPlaces().constFirst() : found;
}

ExitCode UpdateCommand::failed(int type, float value, const QString& container)
{
    if (type == QZKUpdateWriteThread::MsgFileError) {
        if (int(value) == QZKUpdateWriteThread::FileErrorProduct)
            return m_out.fail(ExitCode::FileRefused, QStringLiteral("Error: %1 is firmware for another product").arg(container));
        return m_out.fail(ExitCode::FileRefused, QStringLiteral("Error: %1 is not a firmware container the pedal can take").arg(container));
    }
    QString step;
    switch (type) {
    case QZKUpdateWriteThread::MsgIdentityFailed:
        step = QStringLiteral("did not confirm its identity");
        break;
    case QZKUpdateWriteThread::MsgStartFailed:
        step = QStringLiteral("did not accept the start of the update");
        break;
    default:
        step = QStringLiteral("did not acknowledge a firmware packet (at %1 %)").arg(int(value));
        break;
    }
    // Nothing was retried: the pedal stays in its update mode and takes a new run.
    if (m_link->linkLost())
        return m_out.fail(ExitCode::PedalLost, QStringLiteral("Error: the pedal was lost during the update (at %1 %)").arg(int(value)));
    return m_out.fail(ExitCode::NoAcknowledge, QStringLiteral("Error: the pedal %1").arg(step));
}

ExitCode UpdateCommand::run(const CommandArgs& args)
{
    const QString container = args.positional.isEmpty() ? defaultContainer() : args.positional.first();
    const QFileInfo info(container);
    if (!info.isFile() || !info.isReadable())
        return m_out.fail(ExitCode::FileRefused, QStringLiteral("no firmware container at %1").arg(container));

    const ExitCode chosen = PedalAccess::choose(m_out, *m_session, *m_link, args.device, true);
    if (chosen != ExitCode::Success)
        return chosen;
    const int result = m_session->openUpdateMode();
    if (result != PedalSession::UpdateMode)
        return PedalAccess::openFailed(m_out, result, m_session->reason(), PedalSession::UpdateMode, args.device);

    m_out.note(QStringLiteral("Loading..."));
    ProgressBar bar(m_out);
    int endType = -1;
    float endValue = 0;
    QEventLoop loop;
    QObject::connect(m_worker.get(), &QZKUpdateWriteThread::emitUpdateMsg, &loop, [&](int type, float value) {
        if (type == QZKUpdateWriteThread::MsgProgress) {
            bar.show(int(value), QStringLiteral("firmware"));
            return;
        }
        endType = type;
        endValue = value;
        loop.quit();
    });
    // Stopping a started update leaves the pedal in its update mode with part
    // of an image: the first Ctrl-C only says so, a second one stops.
    const InterruptHold hold;
    bool stopped = false;
    QObject::connect(&InterruptWatch::instance(), &InterruptWatch::interrupted, &loop, [&](int count) {
        if (count == 1) {
            bar.finish();
            m_out.note(QStringLiteral("The update goes on: stopping now would leave the pedal in its update mode "
                                      "(running 'lp07ctl update' again recovers it). Press Ctrl-C again to stop."));
            return;
        }
        stopped = true;
        m_worker->requestStop();
    });
    m_worker->setFilePath(container);
    m_worker->startThread();
    // Every wait of the worker is bounded, so its last message always comes.
    loop.exec();
    bar.finish();
    if (stopped && endType != QZKUpdateWriteThread::MsgFinished) {
        m_session->close();
        return m_out.fail(ExitCode::Interrupted,
            QStringLiteral("Stopped: the pedal stays in its update mode; run 'lp07ctl update' again to recover it"));
    }
    if (endType != QZKUpdateWriteThread::MsgFinished)
        return failed(endType, endValue, container);

    m_out.note(QStringLiteral("The pedal restarts; waiting for it in application mode..."));
    if (!m_session->waitForApplicationMode(ComeBackTimeoutMs))
        return m_out.fail(ExitCode::PedalLost,
            QStringLiteral("the pedal did not come back in application mode within %1 s").arg(ComeBackTimeoutMs / 1000));
    // Opened once more for its version answer; in application mode the link
    // stays open without starting anything.
    const int back = m_session->openUpdateMode();
    const PedalSession::Pedal pedal = m_session->currentPedal();
    m_session->close();
    if (back != PedalSession::ApplicationMode)
        return PedalAccess::openFailed(m_out, back, m_session->reason(), PedalSession::ApplicationMode, QString());
    m_out.result(QStringLiteral("Firmware updated: the pedal at %1 runs version %2 in application mode.")
                     .arg(PedalAccess::locationText(pedal.location), pedal.appVersion));
    return ExitCode::Success;
}
