#include "cli/devicecommands.h"

#include "cli/clioutput.h"
#include "cli/eventwait.h"
#include "cli/inspectcommand.h"
#include "cli/interruptwatch.h"
#include "cli/pedalaccess.h"
#include "cli/progressbar.h"
#include "common/pedalprotocol.h"
#include "common/shownname.h"
#include "inspect/irinspector.h"
#include "irprep/irpreparer.h"
#include "usb/datainfo.h"
#include "usb/irname.h"
#include "usb/qdataanalysis.h"
#include "usb/qusbwritethread.h"
#include "usb/slot.h"

#include <QFileInfo>
#include <QJsonObject>

DeviceCommands::DeviceCommands(CliOutput& out)
    : m_out(out)
    , m_session(PedalSession::createApplication())
    , m_link(m_session->link())
    , m_worker(m_session->applicationWorker())
    , m_decoder(m_session->decoder())
{
    QObject::connect(
        m_decoder, &QDataAnalysis::emitShowIRFileName, m_decoder, [this] { m_namesPending = false; });
}

DeviceCommands::~DeviceCommands() = default;

int DeviceCommands::parseSlot(const QString& text)
{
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
    m_namesPending = true;
    const int result = m_session->openApplicationMode();
    m_pedal = m_session->currentPedal();
    if (result != PedalSession::ApplicationMode) {
        m_namesPending = false;
        return PedalAccess::openFailed(
            m_out, result, m_session->reason(), PedalSession::ApplicationMode, args.device);
    }
    return ExitCode::Success;
}

ExitCode DeviceCommands::openWithNames(const CommandArgs& args)
{
    const ExitCode code = open(args, true);
    return code == ExitCode::Success ? readNames(false) : code;
}

ExitCode DeviceCommands::badSlot(const QString& text)
{
    return m_out.fail(ExitCode::Usage, QStringLiteral("SLOT is 1, 2 or 3, not '%1'").arg(text));
}

PedalError DeviceCommands::noAnswer(const QString& what) const
{
    if (m_link->linkLost() || !m_worker->usbIsOpen())
        return PedalError(
            PedalError::Kind::PedalLost, QStringLiteral("The device is disconnected! (%1)").arg(what));
    return PedalError(
        PedalError::Kind::NoAcknowledge, QStringLiteral("the pedal did not answer %1").arg(what));
}

ExitCode DeviceCommands::lostOrSilent(const QString& what)
{
    return m_out.fail(noAnswer(what));
}

void DeviceCommands::requestNames()
{
    m_namesPending = true;
    m_worker->SendRequestIRStatus();
}

ExitCode DeviceCommands::readNames(bool request, bool quiet)
{
    if (request)
        requestNames();
    if (waitUntil([this] { return !m_namesPending; }, m_link, ReplyTimeoutMs))
        return ExitCode::Success;
    const PedalError error = noAnswer(QStringLiteral("the request for its IR names"));
    m_namesError = error.userText();
    return quiet ? exitCodeFor(error.kind()) : m_out.fail(error);
}

QString DeviceCommands::slotName(int number) const
{
    const std::optional<Slot> slot = Slot::fromNumber(number);
    return slot ? shownIrName(QString::fromStdString(m_decoder->dataInfo()->irName(slot->wire())))
                : QString();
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
        return PedalAccess::openFailed(
            m_out, PedalSession::NoPedal, m_session->reason(), PedalSession::ApplicationMode, QString());
    // Listed but none could be asked: the first one's reason is the script's answer.
    if (!answering)
        return PedalAccess::openFailed(m_out, PedalSession::NoPedal, pedals.front().reason,
            PedalSession::ApplicationMode, PedalAccess::locationText(pedals.front().location));
    return ExitCode::Success;
}

ExitCode DeviceCommands::status(const CommandArgs& args)
{
    const ExitCode chosen = PedalAccess::choose(m_out, *m_session, args.device, false);
    if (chosen != ExitCode::Success)
        return chosen;
    m_namesPending = true;
    const int result = m_session->openApplicationMode();
    m_pedal = m_session->currentPedal();
    // A pedal in update mode has a status too: its mode, product and version.
    if (result == PedalSession::NoPedal)
        return PedalAccess::openFailed(
            m_out, result, m_session->reason(), PedalSession::ApplicationMode, args.device);
    const bool application = result == PedalSession::ApplicationMode;
    if (application) {
        const ExitCode named = readNames(false);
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

    ExitCode code = open(args, true);
    if (code != ExitCode::Success)
        return code;
    SlotRecord record;
    // The record is written while the pedal's first answers are on their way.
    std::optional<SlotRecordEntry> entry = beginSlotLoad(record, slot, loads.front());
    if (!entry)
        return ExitCode::Failure;
    code = readNames(false);
    if (code != ExitCode::Success) {
        record.withdraw(*entry, nullptr);
        return code;
    }
    for (std::size_t i = 0; i < loads.size(); ++i) {
        if (i > 0 && !(entry = beginSlotLoad(record, slot + int(i), loads[i])))
            return ExitCode::Failure;
        // The last load asks for the names as soon as the pedal has it all.
        code = sendSlotLoad(record, slot + int(i), loads[i], *entry, true, nullptr, i + 1 == loads.size());
        if (code != ExitCode::Success)
            return code;
    }
    m_out.note(QStringLiteral("import ir success!"));

    // Every packet was acknowledged: the IRs are stored, whether or not the
    // names can be read back now.
    const ExitCode named = readNames(false, true);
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
    code = readNames(true);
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
    const IrInspection ir = IrInspector::inspect(path, options);
    if (summary)
        *summary = InspectCommand::summaryLine(ir);
    if (!ir.accepted)
        return summary ? ExitCode::FileRefused
                       : m_out.fail(ExitCode::FileRefused, QStringLiteral("%1: %2").arg(path, ir.refusal));
    if (ir.gainLimited && !summary)
        m_out.note(QStringLiteral("%1: loudness held %2 dB below the target, more would clip")
                       .arg(path)
                       .arg(IrPreparer::TargetLoudnessDb - ir.loudnessDb, 0, 'f', 1));
    load.options = QString::fromStdString(options.toString());
    load.action = action;
    load.source = QFileInfo(path).absoluteFilePath();
    load.sourceSha256 = SlotRecord::fileSha256(path);
    // The name as the pedal will show it: the worker sends at most the field's bytes.
    load.name = QString::fromUtf8(irNameBytes(irNameFromPath(path), DataInfo::IrNameSize));
    load.words = ir.words;
    load.words.resize(SlotRecord::Words, 0);
    return ExitCode::Success;
}

ExitCode DeviceCommands::loadSlot(SlotRecord& record, int slot, const SlotRecord::Load& load,
    bool showProgress, std::optional<SlotRecordEntry>* unconfirmed)
{
    const std::optional<SlotRecordEntry> entry = beginSlotLoad(record, slot, load, unconfirmed);
    return entry ? sendSlotLoad(record, slot, load, *entry, showProgress, unconfirmed, false)
                 : ExitCode::Failure;
}

std::optional<SlotRecordEntry> DeviceCommands::beginSlotLoad(
    SlotRecord& record, int slot, const SlotRecord::Load& load, std::optional<SlotRecordEntry>* unconfirmed)
{
    QString error;
    const SlotRecordEntry* confirming = unconfirmed && *unconfirmed ? &**unconfirmed : nullptr;
    std::optional<SlotRecordEntry> entry = record.beginLoad(slot, load, &error, confirming);
    if (!entry) {
        m_out.fail(ExitCode::Failure,
            QStringLiteral("slot %1 left as it is: the slot record cannot be written (%2)")
                .arg(slot)
                .arg(error));
        return entry;
    }
    if (unconfirmed)
        unconfirmed->reset();
    return entry;
}

ExitCode DeviceCommands::sendSlotLoad(SlotRecord& record, int slot, const SlotRecord::Load& load,
    const SlotRecordEntry& entry, bool showProgress, std::optional<SlotRecordEntry>* unconfirmed,
    bool requestNamesAfter)
{
    QString error;
    ProgressBar bar(m_out);
    const QString label = load.source.isEmpty() ? load.name : QFileInfo(load.source).fileName();
    int endKind = -1;
    const ScopedConnection progress { QObject::connect(m_worker, &QUsbWriteThread::emitImportIrProgress,
        m_decoder, [&](int percent, const QString& path, int kind) {
            if (kind != QUsbWriteThread::MSG_IMPORT_PROGRESS)
                endKind = kind;
            else if (showProgress && !path.isEmpty())
                bar.show(percent, QStringLiteral("slot %1: %2").arg(slot).arg(label));
        }) };
    // Ctrl-C stops the upload after the frame in flight; the pedal is then
    // released at once.
    const InterruptHold hold;
    bool interrupted = false;
    const ScopedConnection stop { QObject::connect(
        &InterruptWatch::instance(), &InterruptWatch::interrupted, m_decoder, [&](int) {
            interrupted = true;
            m_worker->requestStop();
        }) };
    m_worker->startImportWords(Slot::fromNumber(slot)->wire(), load.words, load.name, load.source);
    // The worker ends every run with a report of its own (an acknowledgement
    // it waits for at most 5 s, a lost link at once); the limit only guards.
    waitUntil([&] { return endKind >= 0; }, nullptr,
        PedalProtocol::Import::PacketsPerIr * (QUsbWriteThread::AckTimeoutMs + 1000));
    if (showProgress && endKind == QUsbWriteThread::MSG_IMPORT_DONE)
        bar.show(100, QStringLiteral("done"));
    bar.finish();

    if (endKind != QUsbWriteThread::MSG_IMPORT_DONE) {
        // The pedal keeps an upload only once its last packet is in. Should it
        // have kept it all the same, a pending entry it shows counts anyway.
        record.withdraw(entry, nullptr);
        if (interrupted) {
            close();
            return m_out.fail(ExitCode::Interrupted,
                QStringLiteral("Stopped: the load of %1 into slot %2 was interrupted")
                    .arg(load.name)
                    .arg(slot));
        }
        PedalError error = m_worker->lastError();
        if (!error)
            error
                = PedalError(PedalError::Kind::NoAcknowledge, QStringLiteral("the run did not end in time"));
        return m_out.fail(
            error.withContext(QStringLiteral("load of %1 into slot %2").arg(load.name).arg(slot)));
    }
    // The pedal sends the names while the record is written.
    if (requestNamesAfter && !interrupted)
        requestNames();
    if (unconfirmed)
        *unconfirmed = entry;
    else if (!record.confirm(entry, &error))
        return m_out.fail(ExitCode::Failure,
            QStringLiteral("slot %1 holds %2 now, but the slot record could not be written (%3); "
                           "it lists the load as pending")
                .arg(slot)
                .arg(load.name, error));
    // The signal came as the last packet went in: this load is whole, no more follow.
    if (interrupted) {
        close();
        return m_out.fail(ExitCode::Interrupted,
            QStringLiteral("Stopped after the load of %1 into slot %2").arg(load.name).arg(slot));
    }
    return ExitCode::Success;
}

ExitCode DeviceCommands::clearSlot(SlotRecord& record, int slot, const QString& action)
{
    QString error;
    const std::optional<SlotRecordEntry> entry = record.beginClear(slot, action, factoryName(slot), &error);
    if (!entry)
        return m_out.fail(ExitCode::Failure,
            QStringLiteral("slot %1 left as it is: the slot record cannot be written (%2)")
                .arg(slot)
                .arg(error));
    int confirmed = -1;
    const ScopedConnection deleted { QObject::connect(
        m_decoder, &QDataAnalysis::emitDeleteIR, m_decoder, [&](int index) { confirmed = index; }) };
    m_decoder->SetIndex(slot);
    m_worker->SendDeleteIr(Slot::fromNumber(slot)->wire());
    if (!waitUntil([&] { return confirmed >= 0; }, m_link, ReplyTimeoutMs)) {
        record.withdraw(*entry, nullptr);
        return lostOrSilent(QStringLiteral("the request to clear slot %1").arg(slot));
    }
    if (!record.confirm(*entry, &error))
        return m_out.fail(ExitCode::Failure,
            QStringLiteral("slot %1 is cleared, but the slot record could not be written (%2); "
                           "it lists the clear as pending")
                .arg(slot)
                .arg(error));
    return ExitCode::Success;
}
