#include "cli/devicecommands.h"

#include "actions/irreading.h"
#include "cli/clioutput.h"
#include "cli/inspectcommand.h"
#include "cli/interruptwatch.h"
#include "cli/pedalaccess.h"
#include "cli/progressbar.h"
#include "common/eventwait.h"
#include "common/pedalprotocol.h"
#include "common/shownname.h"
#include "irprep/irpreparer.h"
#include "usb/datainfo.h"
#include "usb/qusbwritethread.h"
#include "usb/slot.h"

#include <QFileInfo>
#include <QJsonObject>

DeviceCommands::DeviceCommands(CliOutput& out)
    : m_out(out)
    , m_session(PedalSession::createApplication())
{
}

DeviceCommands::~DeviceCommands() = default;

int DeviceCommands::parseSlot(const QString& text)
{
    // Slots count from 1, which leaves 0 free to mean "not a slot"; import() and clear() test for
    // it before they open a pedal.
    const std::optional<Slot> slot = Slot::parse(text);
    return slot ? slot->number() : 0;
}

ExitCode DeviceCommands::open(const CommandArgs& args, bool changesPedal)
{
    const ExitCode chosen = PedalAccess::choose(m_out, *m_session, args.device, changesPedal);
    if (chosen != ExitCode::Success)
        return chosen;
    // Opening sends the device data and IR status requests; the names they
    // bring are awaited in readNames().
    const int result = m_session->openApplicationMode();
    m_pedal = m_session->currentPedal();
    if (result != PedalSession::ApplicationMode) {
        return PedalAccess::openFailed(
            m_out, m_session->lastError(), PedalSession::ApplicationMode, !args.device.isEmpty());
    }
    return ExitCode::Success;
}

ExitCode DeviceCommands::openWithNames(const CommandArgs& args)
{
    const ExitCode code = open(args, true);
    return code == ExitCode::Success ? readNames() : code;
}

ExitCode DeviceCommands::badSlot(const QString& text)
{
    return m_out.fail(ExitCode::Usage, QStringLiteral("SLOT is 1, 2 or 3, not '%1'").arg(text));
}

ExitCode DeviceCommands::readNames(bool quiet)
{
    const PedalSession::Names names = m_session->readNames(ReplyTimeoutMs);
    if (!names.error) {
        m_names = names.names;
        m_namesStale.fill(false);
        return ExitCode::Success;
    }
    m_namesError = names.error.userText();
    return quiet ? exitCodeFor(names.error.kind()) : m_out.fail(names.error);
}

QString DeviceCommands::slotName(int number) const
{
    const std::optional<Slot> slot = Slot::fromNumber(number);
    return slot ? shownIrName(m_names[std::size_t(slot->number() - 1)]) : QString();
}

QJsonArray DeviceCommands::slotsJson() const
{
    QJsonArray list;
    for (int slot = 1; slot <= Slot::Count; ++slot)
        list.append(
            QJsonObject { { QStringLiteral("slot"), slot }, { QStringLiteral("name"), slotName(slot) } });
    return list;
}

void DeviceCommands::printSlots()
{
    for (int slot = 1; slot <= Slot::Count; ++slot)
        m_out.result(QStringLiteral("Slot %1:   %2").arg(slot).arg(slotName(slot)));
}

ExitCode DeviceCommands::devices(const CommandArgs& args)
{
    const std::vector<PedalSession::Pedal> pedals = m_session->listPedals();
    QJsonArray list;
    const PedalSession::Pedal* answering = nullptr;
    for (const PedalSession::Pedal& pedal : pedals) {
        QJsonObject o = PedalAccess::pedalJson(pedal);
        if (pedal.mode == PedalSession::Mode::NotAnswering)
            o[QStringLiteral("reason")] = PedalAccess::reasonText(pedal.reason);
        else if (!answering)
            answering = &pedal;
        list.append(o);
    }
    if (args.json) {
        m_out.json(QJsonObject { { QStringLiteral("pedals"), list } });
    } else if (!pedals.empty()) {
        m_out.result(QStringLiteral("%1%2%3%4")
                         .arg(QStringLiteral("DEVICE"), -10)
                         .arg(QStringLiteral("MODE"), -15)
                         .arg(QStringLiteral("PRODUCT"), -9)
                         .arg(QStringLiteral("VERSION")));
        for (const PedalSession::Pedal& pedal : pedals) {
            QString mode = PedalAccess::modeName(pedal.mode);
            if (pedal.mode == PedalSession::Mode::NotAnswering)
                mode += QStringLiteral(" (%1)").arg(PedalAccess::reasonText(pedal.reason));
            m_out.result(QStringLiteral("%1%2%3%4")
                             .arg(PedalAccess::locationText(pedal.location), -10)
                             .arg(mode, -15)
                             .arg(pedal.product, -9)
                             .arg(pedal.appVersion)
                             .trimmed());
        }
    }
    if (pedals.empty())
        return PedalAccess::openFailed(m_out, m_session->lastError(), PedalSession::ApplicationMode, false);
    // Listed but none could be asked: the first one's reason is the script's answer.
    if (!answering)
        return PedalAccess::openFailed(m_out,
            PedalSession::openError(pedals.front().reason, pedals.front().location),
            PedalSession::ApplicationMode, true);
    return ExitCode::Success;
}

ExitCode DeviceCommands::status(const CommandArgs& args)
{
    const ExitCode chosen = PedalAccess::choose(m_out, *m_session, args.device, false);
    if (chosen != ExitCode::Success)
        return chosen;
    const int result = m_session->openApplicationMode();
    m_pedal = m_session->currentPedal();
    // A pedal in update mode has a status too: its mode, product and version.
    if (result == PedalSession::NoPedal)
        return PedalAccess::openFailed(
            m_out, m_session->lastError(), PedalSession::ApplicationMode, !args.device.isEmpty());
    const bool application = result == PedalSession::ApplicationMode;
    if (application) {
        const ExitCode named = readNames();
        if (named != ExitCode::Success)
            return named;
    }
    m_session->close();

    if (args.json) {
        QJsonObject o = PedalAccess::pedalJson(m_pedal);
        o[QStringLiteral("slots")] = application ? slotsJson() : QJsonArray();
        m_out.json(o);
        return ExitCode::Success;
    }
    m_out.result(QStringLiteral("Device:   %1").arg(PedalAccess::locationText(m_pedal.location)));
    m_out.result(QStringLiteral("Mode:     %1")
                     .arg(application ? QStringLiteral("application")
                                      : QStringLiteral("update (firmware-update mode)")));
    m_out.result(QStringLiteral("Product:  %1").arg(m_pedal.product));
    m_out.result(QStringLiteral("Version:  %1").arg(m_pedal.appVersion));
    if (application)
        printSlots();
    return ExitCode::Success;
}

ExitCode DeviceCommands::import(const CommandArgs& args)
{
    const int slot = parseSlot(args.positional.first());
    if (!slot)
        return badSlot(args.positional.first());
    const QStringList files = args.positional.mid(1);
    if (slot + files.size() - 1 > Slot::Count)
        return m_out.fail(ExitCode::Usage,
            QStringLiteral("%1 files from slot %2 would go past slot %3")
                .arg(files.size())
                .arg(slot)
                .arg(Slot::Count));
    // Every file is read before the pedal is touched, and what was read is
    // what is sent and kept: a file that changes meanwhile changes nothing.
    std::vector<SlotRecord::Load> loads(std::size_t(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const ExitCode read
            = readIrFile(files[i], QStringLiteral("import"), loads[std::size_t(i)], nullptr, args.prep);
        if (read != ExitCode::Success)
            return read;
    }

    // The names first: each slot's earlier pending entries are settled by
    // what the pedal shows before the next change is written.
    ExitCode code = openWithNames(args);
    if (code != ExitCode::Success)
        return code;
    SlotRecord record;
    for (std::size_t i = 0; i < loads.size(); ++i) {
        code = loadSlot(record, slot + int(i), loads[i], true);
        if (code != ExitCode::Success)
            return code;
    }
    m_out.note(QStringLiteral("import ir success!"));

    // Every packet was acknowledged: the IRs are stored, whether or not the
    // names can be read back now.
    const ExitCode named = readNames(true);
    m_session->close();
    QString warning;
    if (named != ExitCode::Success) {
        warning = QStringLiteral("the IRs are stored, but their names could not be read back: %1")
                      .arg(m_namesError);
        m_out.warn(warning);
    }
    if (args.json) {
        QJsonArray imported;
        for (int i = 0; i < files.size(); ++i)
            imported.append(
                QJsonObject { { QStringLiteral("slot"), slot + i }, { QStringLiteral("file"), files[i] },
                    { QStringLiteral("name"),
                        warning.isEmpty() ? slotName(slot + i) : loads[std::size_t(i)].name } });
        QJsonObject o = PedalAccess::pedalJson(m_pedal);
        o[QStringLiteral("imported")] = imported;
        o[QStringLiteral("options")] = QString::fromStdString(args.prep.toString());
        if (warning.isEmpty())
            o[QStringLiteral("slots")] = slotsJson();
        else
            o[QStringLiteral("warning")] = warning;
        m_out.json(o);
    } else if (warning.isEmpty()) {
        printSlots();
    }
    return ExitCode::Success;
}

ExitCode DeviceCommands::clear(const CommandArgs& args)
{
    const int slot = parseSlot(args.positional.first());
    if (!slot)
        return badSlot(args.positional.first());
    ExitCode code = openWithNames(args);
    if (code != ExitCode::Success)
        return code;
    SlotRecord record;
    code = clearSlot(record, slot, QStringLiteral("clear"));
    if (code != ExitCode::Success)
        return code;
    m_out.note(QStringLiteral("reset ir success!"));
    code = readNames();
    m_session->close();
    if (code != ExitCode::Success)
        return code;
    printSlots();
    return ExitCode::Success;
}

QString DeviceCommands::factoryName(int slot)
{
    return shownIrName(DataInfo::getDefautIRName(slot - 1));
}

void DeviceCommands::close()
{
    m_session->close();
}

ExitCode DeviceCommands::readIrFile(const QString& path, const QString& action, SlotRecord::Load& load,
    QString* summary, const IrPrepOptions& options)
{
    IrReading reading = IrReading::read(path, action, options);
    if (summary)
        *summary = InspectCommand::summaryLine(reading.inspection);
    if (!reading.ok())
        return summary ? ExitCode::FileRefused : m_out.fail(reading.error.withContext(path));
    if (reading.inspection.gainLimited && !summary)
        m_out.note(QStringLiteral("%1: loudness held %2 dB below the target, more would clip")
                       .arg(path)
                       .arg(IrPreparer::TargetLoudnessDb - reading.inspection.loudnessDb, 0, 'f', 1));
    load = std::move(reading.load);
    return ExitCode::Success;
}

ExitCode DeviceCommands::loadSlot(SlotRecord& record, int slot, const SlotRecord::Load& load,
    bool showProgress, std::optional<SlotRecordEntry>* unconfirmed)
{
    SlotChange::Request request = SlotChange::loadRequest(slot, load);
    if (unconfirmed) {
        request.confirming = *unconfirmed;
        request.leaveConfirm = true;
    }
    return change(record, request, showProgress, unconfirmed);
}

ExitCode DeviceCommands::clearSlot(SlotRecord& record, int slot, const QString& action)
{
    return change(record, SlotChange::clearRequest(slot, action), false, nullptr);
}

ExitCode DeviceCommands::putBack(
    SlotRecord& record, const SlotRecordEntry& entry, const QString& action, bool showProgress)
{
    const PedalResult<SlotChange::Request> request = SlotChange::putBackRequest(record, entry, action);
    if (!request)
        return m_out.fail(request.error().withContext(QStringLiteral("cannot put back %1").arg(entry.name)));
    return change(record, *request, showProgress, nullptr);
}

ExitCode DeviceCommands::change(SlotRecord& record, SlotChange::Request request, bool showProgress,
    std::optional<SlotRecordEntry>* unconfirmed)
{
    const int slot = request.slot;
    if (slot < 1 || slot > Slot::Count)
        return badSlot(QString::number(slot));
    // What the slot shows now, when the names read since its last change say it.
    if (!m_namesStale[std::size_t(slot - 1)])
        request.heldName = slotName(slot);
    m_namesStale[std::size_t(slot - 1)] = true;
    SlotChange change(m_session.get(), &record, request);
    change.setAnswerTimeout(ReplyTimeoutMs);
    ProgressBar bar(m_out);
    const QString label
        = request.load.source.isEmpty() ? request.load.name : QFileInfo(request.load.source).fileName();
    if (showProgress && !request.clear)
        QObject::connect(&change, &SlotChange::progress, &change,
            [&](int percent) { bar.show(percent, QStringLiteral("slot %1: %2").arg(slot).arg(label)); });
    // Ctrl-C stops an upload after the frame in flight; the pedal is then
    // released at once.
    const InterruptHold hold;
    const ScopedConnection stop { QObject::connect(
        &InterruptWatch::instance(), &InterruptWatch::interrupted, &change, [&](int) { change.stop(); }) };
    change.start();
    waitUntil([&] { return change.outcome() != SlotChange::Outcome::Running; }, nullptr,
        PedalProtocol::Import::PacketsPerIr * (QUsbWriteThread::AckTimeoutMs + 1000) + ReplyTimeoutMs);
    if (showProgress && !request.clear && change.outcome() == SlotChange::Outcome::Done)
        bar.show(100, QStringLiteral("done"));
    bar.finish();

    if (unconfirmed && change.entry()) {
        // The earlier entry was confirmed in the write that began this one.
        unconfirmed->reset();
        if (change.outcome() == SlotChange::Outcome::Done)
            *unconfirmed = change.entry();
    }
    const PedalError error = change.error();
    switch (change.outcome()) {
    case SlotChange::Outcome::Running:
        change.stop();
        return m_out.fail(
            PedalError(PedalError::Kind::NoAcknowledge, QStringLiteral("the run did not end in time"))
                .withContext(change.what()));
    case SlotChange::Outcome::Done:
        if (!error)
            return ExitCode::Success;
        if (error.kind() != PedalError::Kind::Stopped)
            return m_out.fail(ExitCode::Failure, error.userText());
        // The signal came as the last packet went in: this load is whole, no more follow.
        close();
        return m_out.fail(ExitCode::Interrupted,
            QStringLiteral("Stopped after the load of %1 into slot %2").arg(request.load.name).arg(slot));
    case SlotChange::Outcome::NotStarted:
        return m_out.fail(ExitCode::Failure, error.userText());
    case SlotChange::Outcome::Unknown:
        m_out.warn(change.unknownNote());
        [[fallthrough]];
    case SlotChange::Outcome::Failed:
        break;
    }
    if (change.interrupted()) {
        close();
        return m_out.fail(ExitCode::Interrupted,
            request.clear ? QStringLiteral("Stopped: the clear of slot %1 was interrupted").arg(slot)
                          : QStringLiteral("Stopped: the load of %1 into slot %2 was interrupted")
                                .arg(request.load.name)
                                .arg(slot));
    }
    return m_out.fail(error);
}
