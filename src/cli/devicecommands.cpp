#include "cli/devicecommands.h"

#include "cli/clioutput.h"
#include "cli/eventwait.h"
#include "cli/inspectcommand.h"
#include "cli/irinspector.h"
#include "cli/interruptwatch.h"
#include "cli/pedalaccess.h"
#include "cli/progressbar.h"
#include "irprep/irpreparer.h"
#include "usb/datainfo.h"
#include "usb/irname.h"
#include "usb/qdataanalysis.h"
#include "usb/qusbwritethread.h"

#include <QFileInfo>
#include <QJsonObject>

namespace {

QJsonObject pedalJson(const PedalSession::Pedal& pedal)
{
    QJsonObject o;
    o[QStringLiteral("device")] = PedalAccess::locationText(pedal.location);
    o[QStringLiteral("bus")] = pedal.location.bus;
    o[QStringLiteral("address")] = pedal.location.address;
    o[QStringLiteral("mode")] = PedalAccess::modeName(pedal.mode);
    o[QStringLiteral("product")] = pedal.product;
    o[QStringLiteral("version")] = pedal.appVersion;
    return o;
}

} // namespace

DeviceCommands::DeviceCommands(CliOutput& out)
    : m_out(out)
    , m_link(PedalSession::createLink())
    , m_worker(std::make_unique<QUsbWriteThread>())
    , m_decoder(std::make_unique<QDataAnalysis>())
{
    m_worker->setLibusb(m_link.get());
    m_decoder->setWriteThread(m_worker.get());
    m_session = std::make_unique<PedalSession>(m_worker.get());
    QObject::connect(m_decoder.get(), &QDataAnalysis::emitShowIRFileName, m_decoder.get(), [this] {
        m_namesPending = false;
    });
}

DeviceCommands::~DeviceCommands()
{
    m_session.reset();
    m_decoder.reset();
    // Stops the worker's run and its receive thread before the link goes.
    m_worker.reset();
    m_link.reset();
}

int DeviceCommands::parseSlot(const QString& text)
{
    bool ok = false;
    const int slot = text.toInt(&ok);
    return ok && slot >= 1 && slot <= UserSlots && text == QString::number(slot) ? slot : 0;
}

ExitCode DeviceCommands::open(const CommandArgs& args, bool changesPedal)
{
    const ExitCode chosen = PedalAccess::choose(m_out, *m_session, *m_link, args.device, changesPedal);
    if (chosen != ExitCode::Success)
        return chosen;
    // Opening sends the device data and IR status requests; the names they
    // bring are awaited in readNames().
    m_namesPending = true;
    const int result = m_session->openApplicationMode();
    m_pedal = m_session->currentPedal();
    if (result != PedalSession::ApplicationMode) {
        m_namesPending = false;
        return PedalAccess::openFailed(m_out, result, m_session->reason(), PedalSession::ApplicationMode, args.device);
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

ExitCode DeviceCommands::lostOrSilent(const QString& what)
{
    if (m_link->linkLost() || !m_worker->usbIsOpen())
        return m_out.fail(ExitCode::PedalLost, QStringLiteral("The device is disconnected! (%1)").arg(what));
    return m_out.fail(ExitCode::NoAcknowledge, QStringLiteral("the pedal did not answer %1").arg(what));
}

ExitCode DeviceCommands::readNames(bool request)
{
    if (request) {
        m_namesPending = true;
        m_worker->SendRequestIRStatus();
    }
    if (!waitUntil([this] { return !m_namesPending; }, m_link.get(), ReplyTimeoutMs))
        return lostOrSilent(QStringLiteral("the request for its IR names"));
    return ExitCode::Success;
}

QString DeviceCommands::slotName(int slot) const
{
    return QString::fromStdString(m_decoder->dataInfo()->irName(slot - 1));
}

QJsonArray DeviceCommands::slotsJson() const
{
    QJsonArray list;
    for (int slot = 1; slot <= UserSlots; ++slot)
        list.append(QJsonObject { { QStringLiteral("slot"), slot }, { QStringLiteral("name"), slotName(slot) } });
    return list;
}

void DeviceCommands::printSlots()
{
    for (int slot = 1; slot <= UserSlots; ++slot)
        m_out.result(QStringLiteral("Slot %1:   %2").arg(slot).arg(slotName(slot)));
}

ExitCode DeviceCommands::devices(const CommandArgs& args)
{
    const std::vector<PedalSession::Pedal> pedals = m_session->listPedals();
    QJsonArray list;
    const PedalSession::Pedal* answering = nullptr;
    for (const PedalSession::Pedal& pedal : pedals) {
        QJsonObject o = pedalJson(pedal);
        if (pedal.mode == PedalSession::Mode::NotAnswering)
            o[QStringLiteral("reason")] = PedalAccess::reasonText(pedal.reason);
        else if (!answering)
            answering = &pedal;
        list.append(o);
    }
    if (args.json) {
        m_out.json(QJsonObject { { QStringLiteral("pedals"), list } });
    } else if (!pedals.empty()) {
        m_out.result(QStringLiteral("%1%2%3%4").arg(QStringLiteral("DEVICE"), -10).arg(QStringLiteral("MODE"), -15)
                .arg(QStringLiteral("PRODUCT"), -9).arg(QStringLiteral("VERSION")));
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
        return PedalAccess::openFailed(m_out, PedalSession::NoPedal, OpenFailure::NoDevice, PedalSession::ApplicationMode, QString());
    // Listed but none could be asked: the first one's reason is the script's answer.
    if (!answering)
        return PedalAccess::openFailed(m_out, PedalSession::NoPedal, pedals.front().reason, PedalSession::ApplicationMode,
            PedalAccess::locationText(pedals.front().location));
    return ExitCode::Success;
}

ExitCode DeviceCommands::status(const CommandArgs& args)
{
    const ExitCode chosen = PedalAccess::choose(m_out, *m_session, *m_link, args.device, false);
    if (chosen != ExitCode::Success)
        return chosen;
    m_namesPending = true;
    const int result = m_session->openApplicationMode();
    m_pedal = m_session->currentPedal();
    // A pedal in update mode has a status too: its mode, product and version.
    if (result == PedalSession::NoPedal)
        return PedalAccess::openFailed(m_out, result, m_session->reason(), PedalSession::ApplicationMode, args.device);
    const bool application = result == PedalSession::ApplicationMode;
    if (application) {
        const ExitCode named = readNames(false);
        if (named != ExitCode::Success)
            return named;
    }
    m_session->close();

    if (args.json) {
        QJsonObject o = pedalJson(m_pedal);
        o[QStringLiteral("slots")] = application ? slotsJson() : QJsonArray();
        m_out.json(o);
        return ExitCode::Success;
    }
    m_out.result(QStringLiteral("Device:   %1").arg(PedalAccess::locationText(m_pedal.location)));
    m_out.result(QStringLiteral("Mode:     %1").arg(application ? QStringLiteral("application")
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
    if (slot + files.size() - 1 > UserSlots)
        return m_out.fail(ExitCode::Usage,
            QStringLiteral("%1 files from slot %2 would go past slot %3").arg(files.size()).arg(slot).arg(UserSlots));
    // Every file is read before the pedal is touched, and what was read is
    // what is sent and kept: a file that changes meanwhile changes nothing.
    std::vector<SlotRecord::Load> loads(std::size_t(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const ExitCode read = readIrFile(files[i], QStringLiteral("import"), loads[std::size_t(i)], nullptr, args.prep);
        if (read != ExitCode::Success)
            return read;
    }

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

    code = readNames(true);
    m_session->close();
    if (code != ExitCode::Success)
        return code;
    if (args.json) {
        QJsonArray imported;
        for (int i = 0; i < files.size(); ++i)
            imported.append(QJsonObject { { QStringLiteral("slot"), slot + i }, { QStringLiteral("file"), files[i] },
                { QStringLiteral("name"), slotName(slot + i) } });
        QJsonObject o = pedalJson(m_pedal);
        o[QStringLiteral("imported")] = imported;
        o[QStringLiteral("options")] = QString::fromStdString(args.prep.toString());
        o[QStringLiteral("slots")] = slotsJson();
        m_out.json(o);
    } else {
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
    return DataInfo::getDefautIRName(slot - 1);
}

void DeviceCommands::close()
{
    m_session->close();
}

ExitCode DeviceCommands::readIrFile(
    const QString& path, const QString& action, SlotRecord::Load& load, QString* summary, const IrPrepOptions& options)
{
    const IrInspection ir = IrInspector::inspect(path, options);
    if (summary)
        *summary = InspectCommand::summaryLine(ir);
    if (!ir.accepted)
        return m_out.fail(ExitCode::FileRefused, QStringLiteral("%1: %2").arg(path, ir.refusal));
    if (ir.gainLimited)
        m_out.note(QStringLiteral("%1: loudness held %2 dB below the target, more would clip")
                       .arg(path)
                       .arg(IrPreparer::TargetLoudnessDb - ir.loudnessDb, 0, 'f', 1));
    load.options = QString::fromStdString(options.toString());
    load.action = action;
    load.source = QFileInfo(path).absoluteFilePath();
    load.sourceSha256 = SlotRecord::fileSha256(path);
    // The name as the pedal will show it: the worker sends at most the field's bytes.
    load.name = QString::fromLocal8Bit(irNameBytes(irNameFromPath(path), DataInfo::IrNameSize));
    load.words = ir.words;
    load.words.resize(SlotRecord::Words, 0);
    return ExitCode::Success;
}

ExitCode DeviceCommands::loadSlot(SlotRecord& record, int slot, const SlotRecord::Load& load, bool showProgress)
{
    QString error;
    const std::optional<SlotRecordEntry> entry = record.beginLoad(slot, load, &error);
    if (!entry)
        return m_out.fail(ExitCode::Failure,
            QStringLiteral("slot %1 left as it is: the slot record cannot be written (%2)").arg(slot).arg(error));

    ProgressBar bar(m_out);
    const QString label = load.source.isEmpty() ? load.name : QFileInfo(load.source).fileName();
    int endKind = -1;
    const ScopedConnection progress { QObject::connect(m_worker.get(), &QUsbWriteThread::emitImportIrProgress,
        m_decoder.get(), [&](int percent, const QString& path, int kind) {
            if (kind != QUsbWriteThread::MSG_IMPORT_PROGRESS)
                endKind = kind;
            else if (showProgress && !path.isEmpty())
                bar.show(percent, QStringLiteral("slot %1: %2").arg(slot).arg(label));
        }) };
    // Ctrl-C stops the upload after the frame in flight; the pedal is then
    // released at once.
    const InterruptHold hold;
    bool interrupted = false;
    const ScopedConnection stop { QObject::connect(&InterruptWatch::instance(), &InterruptWatch::interrupted,
        m_decoder.get(), [&](int) {
            interrupted = true;
            m_worker->requestStop();
        }) };
    m_worker->startImportWords(static_cast<unsigned char>(slot - 1), load.words, load.name, load.source);
    // The worker ends every run with a report of its own (an acknowledgement
    // it waits for at most 5 s, a lost link at once); the limit only guards.
    waitUntil([&] { return endKind >= 0; }, m_link.get(), 13 * (QUsbWriteThread::AckTimeoutMs + 1000));
    // A lost link can end the wait before the worker's own report: let it finish.
    if (endKind < 0)
        waitUntil([&] { return endKind >= 0; }, nullptr, QUsbWriteThread::AckTimeoutMs + 1000);
    if (showProgress && endKind == QUsbWriteThread::MSG_IMPORT_DONE)
        bar.show(100, QStringLiteral("done"));
    bar.finish();

    if (endKind != QUsbWriteThread::MSG_IMPORT_DONE) {
        // The pedal keeps an upload only once its last packet is in. Should it
        // have kept it all the same, a pending entry it shows counts anyway.
        record.withdraw(*entry, nullptr);
        const QString what = QStringLiteral("the load of %1 into slot %2").arg(load.name).arg(slot);
        if (interrupted) {
            close();
            return m_out.fail(ExitCode::Interrupted, QStringLiteral("Stopped: %1 was interrupted").arg(what));
        }
        if (m_link->linkLost() || !m_worker->usbIsOpen())
            return m_out.fail(ExitCode::PedalLost, QStringLiteral("The device is disconnected! (during %1)").arg(what));
        return m_out.fail(ExitCode::NoAcknowledge, QStringLiteral("the pedal did not acknowledge %1").arg(what));
    }
    if (!record.confirm(*entry, &error))
        return m_out.fail(ExitCode::Failure,
            QStringLiteral("slot %1 holds %2 now, but the slot record could not be written (%3); "
                           "it lists the load as pending")
                .arg(slot)
                .arg(load.name, error));
    // The signal came as the last packet went in: this load is whole, no more follow.
    if (interrupted) {
        close();
        return m_out.fail(ExitCode::Interrupted, QStringLiteral("Stopped after the load of %1 into slot %2").arg(load.name).arg(slot));
    }
    return ExitCode::Success;
}

ExitCode DeviceCommands::clearSlot(SlotRecord& record, int slot, const QString& action)
{
    QString error;
    const std::optional<SlotRecordEntry> entry = record.beginClear(slot, action, factoryName(slot), &error);
    if (!entry)
        return m_out.fail(ExitCode::Failure,
            QStringLiteral("slot %1 left as it is: the slot record cannot be written (%2)").arg(slot).arg(error));
    int confirmed = -1;
    const ScopedConnection deleted { QObject::connect(
        m_decoder.get(), &QDataAnalysis::emitDeleteIR, m_decoder.get(), [&](int index) { confirmed = index; }) };
    m_decoder->SetIndex(slot);
    m_worker->SendDeleteIr(static_cast<unsigned char>(slot - 1));
    if (!waitUntil([&] { return confirmed >= 0; }, m_link.get(), ReplyTimeoutMs)) {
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
