#include "actions/slotchange.h"

#include "common/logcategories.h"
#include "common/pedalprotocol.h"
#include "usb/datainfo.h"
#include "usb/pedalsession.h"
#include "usb/qusbwritethread.h"

namespace {

constexpr int LinkGuardMs = 100;

QString factoryName(int slot)
{
    return DataInfo::getDefautIRName(slot - 1);
}

} // namespace

SlotChange::Request SlotChange::loadRequest(int slot, const SlotRecord::Load& load)
{
    Request r;
    r.slot = slot;
    r.load = load;
    return r;
}

SlotChange::Request SlotChange::clearRequest(int slot, const QString& action)
{
    Request r;
    r.slot = slot;
    r.clear = true;
    r.load.action = action;
    return r;
}

PedalResult<SlotChange::Request> SlotChange::putBackRequest(
    const SlotRecord& record, const SlotRecordEntry& entry, const QString& action)
{
    if (!entry.isLoad())
        return clearRequest(entry.slot, action);
    PedalResult<std::vector<unsigned int>> words = record.words(entry);
    if (!words)
        return words.error();
    return loadRequest(entry.slot,
        SlotRecord::Load {
            action, entry.source, entry.sourceSha256, entry.options, entry.name, std::move(*words) });
}

SlotChange::SlotChange(PedalSession* session, SlotRecord* record, const Request& request, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_record(record)
    , m_request(request)
{
    m_guard.setInterval(LinkGuardMs);
    m_limit.setSingleShot(true);
    connect(&m_guard, &QTimer::timeout, this, &SlotChange::checkClearGone);
}

SlotChange::~SlotChange()
{
    for (const QMetaObject::Connection& c : std::as_const(m_connections))
        disconnect(c);
}

QString SlotChange::what() const
{
    return m_request.clear
        ? QStringLiteral("clear of slot %1").arg(m_request.slot)
        : QStringLiteral("load of %1 into slot %2").arg(m_request.load.name).arg(m_request.slot);
}

QString SlotChange::unknownNote() const
{
    if (m_request.clear)
        return QStringLiteral("slot %1 may have been cleared: the pedal's answer never came; "
                              "the slot record keeps the clear as pending until the pedal is seen again")
            .arg(m_request.slot);
    return QStringLiteral("slot %1 may hold %2 now: the pedal's answer to its last packet never came; "
                          "the slot record keeps the load as pending until the pedal is seen again")
        .arg(m_request.slot)
        .arg(m_request.load.name);
}

void SlotChange::start()
{
    if (m_started)
        return;
    m_started = true;
    begin();
}

void SlotChange::begin()
{
    const int slot = m_request.slot;
    QUsbWriteThread* worker = m_session ? m_session->applicationWorker() : nullptr;
    if (slot < 1 || slot > SlotRecord::UserSlots || !worker) {
        end(Outcome::NotStarted, PedalError(PedalError::Kind::Usage, QStringLiteral("no slot %1").arg(slot)));
        return;
    }
    const SlotRecordEntry* confirming = m_request.confirming ? &*m_request.confirming : nullptr;
    if (m_request.heldName)
        if (const PedalResult<> resolved
            = m_record->resolve(slot, *m_request.heldName, factoryName(slot), confirming);
            !resolved)
            qCWarning(lcRecord, "pending entries of slot %d left as they are: %s", slot,
                qUtf8Printable(resolved.error().userText()));
    PedalResult<SlotRecordEntry> begun = PedalError();
    if (m_request.clear) {
        // A clear begins with a write of its own: the earlier entry goes first.
        if (confirming)
            if (const PedalResult<> confirmed = m_record->confirm(*confirming); !confirmed)
                qCWarning(lcRecord, "slot %d: an earlier load stays pending: %s", slot,
                    qUtf8Printable(confirmed.error().userText()));
        begun = m_record->beginClear(slot, m_request.load.action, factoryName(slot));
    } else {
        begun = m_record->beginLoad(slot, m_request.load, confirming);
    }
    m_entry = begun.optional();
    if (!m_entry) {
        // Reported from the event loop, as every other end is.
        m_outcome = Outcome::NotStarted;
        m_error
            = PedalError(begun.error())
                  .embed(
                      QStringLiteral("slot %1 left as it is: the slot record cannot be written (").arg(slot),
                      QStringLiteral(")"));
        qCWarning(lcRecord, "%s", qUtf8Printable(m_error.logLine()));
        QTimer::singleShot(0, this, &SlotChange::finished);
        return;
    }
    if (m_request.clear)
        sendClear();
    else
        sendLoad();
}

void SlotChange::sendLoad()
{
    QUsbWriteThread* worker = m_session->applicationWorker();
    m_connections.append(connect(worker, &QUsbWriteThread::emitImportIrProgress, this,
        [this](int percent, const QString& path, int kind) {
            if (kind != QUsbWriteThread::MSG_IMPORT_PROGRESS)
                takeImportReport(kind);
            else if (!path.isEmpty())
                emit progress(percent);
        }));
    // The worker ends every run with a report of its own (an acknowledgement
    // it waits for at most 5 s, a lost link at once); the limit only guards.
    connect(
        &m_limit, &QTimer::timeout, this, [this] { takeImportReport(QUsbWriteThread::MSG_IMPORT_FAILED); });
    m_limit.start(PedalProtocol::Import::PacketsPerIr * (QUsbWriteThread::AckTimeoutMs + 1000));
    m_sent = true;
    worker->startImportWords(static_cast<unsigned char>(m_request.slot - 1), m_request.load.words,
        m_request.load.name, m_request.load.source);
}

void SlotChange::sendClear()
{
    // Nothing went out when the session refuses: the pedal surely did not take it.
    if (const PedalError refused = m_session->clearSlot(m_request.slot)) {
        end(Outcome::Failed, refused);
        return;
    }
    m_sent = true;
    m_connections.append(connect(m_session, &PedalSession::slotCleared, this, &SlotChange::takeClearAnswer));
    m_connections.append(connect(m_session, &PedalSession::pedalLost, this, &SlotChange::checkClearGone));
    m_guard.start();
    if (m_answerTimeoutMs > 0) {
        connect(&m_limit, &QTimer::timeout, this, [this] { end(Outcome::Unknown, noClearAnswer()); });
        m_limit.start(m_answerTimeoutMs);
    }
}

bool SlotChange::pedalGone() const
{
    QUsbWriteThread* worker = m_session ? m_session->applicationWorker() : nullptr;
    return !worker || !worker->usbIsOpen() || (m_session->link() && m_session->link()->linkLost());
}

PedalError SlotChange::noClearAnswer() const
{
    const QString what = QStringLiteral("the request to clear slot %1").arg(m_request.slot);
    if (pedalGone())
        return PedalError(
            PedalError::Kind::PedalLost, QStringLiteral("The device is disconnected! (%1)").arg(what));
    return PedalError(
        PedalError::Kind::NoAcknowledge, QStringLiteral("the pedal did not answer %1").arg(what));
}

void SlotChange::checkClearGone()
{
    if (!isRunning() || !m_request.clear)
        return;
    if (pedalGone())
        end(Outcome::Unknown, noClearAnswer());
}

void SlotChange::stop()
{
    if (!isRunning())
        return;
    m_interrupted = true;
    if (m_request.clear) {
        end(Outcome::Unknown, PedalError(PedalError::Kind::Stopped, QStringLiteral("the run was stopped")));
        return;
    }
    if (QUsbWriteThread* worker = m_session ? m_session->applicationWorker() : nullptr)
        worker->requestStop();
}

void SlotChange::takeImportReport(int msgType)
{
    if (!isRunning() || m_request.clear || !m_sent)
        return;
    if (msgType == QUsbWriteThread::MSG_IMPORT_DONE) {
        end(Outcome::Done, {});
        return;
    }
    if (msgType != QUsbWriteThread::MSG_IMPORT_FAILED && msgType != QUsbWriteThread::MSG_IMPORT_STOPPED)
        return;
    const QUsbWriteThread* worker = m_session ? m_session->applicationWorker() : nullptr;
    PedalError error = worker ? worker->lastError() : PedalError();
    if (!error)
        error = PedalError(PedalError::Kind::NoAcknowledge, QStringLiteral("the run did not end in time"));
    // Every data packet was acknowledged, so the name packet, the one that
    // makes the pedal keep the upload, went out: whether it arrived is not
    // known when its answer was lost.
    const bool lastPacketOut = worker && worker->lastAckIndex() == PedalProtocol::Import::PacketsPerIr - 2;
    const PedalError::Kind kind = error.kind();
    // (A stop met before the name packet went out is taken as unknown too:
    // the pending entry then goes when the pedal shows the name it had.)
    const bool answerLost = kind == PedalError::Kind::PedalLost || kind == PedalError::Kind::NoAcknowledge
        || kind == PedalError::Kind::Stopped;
    end(lastPacketOut && answerLost ? Outcome::Unknown : Outcome::Failed, error.withContext(what()));
}

void SlotChange::takeClearAnswer(int slot)
{
    if (isRunning() && m_request.clear && m_sent && slot == m_request.slot)
        end(Outcome::Done, {});
}

PedalError SlotChange::notRecorded(PedalError error, const SlotRecordEntry& entry)
{
    error.embed(entry.isLoad()
            ? QStringLiteral("slot %1 holds %2 now, but the slot record could not be written (")
                  .arg(entry.slot)
                  .arg(entry.name)
            : QStringLiteral("slot %1 is cleared, but the slot record could not be written (")
                  .arg(entry.slot),
        entry.isLoad() ? QStringLiteral("); it lists the load as pending")
                       : QStringLiteral("); it lists the clear as pending"));
    return error;
}

PedalResult<> SlotChange::confirmLeft(SlotRecord& record, const SlotRecordEntry& entry)
{
    if (PedalResult<> confirmed = record.confirm(entry); !confirmed)
        return notRecorded(confirmed.error(), entry);
    return {};
}

void SlotChange::end(Outcome outcome, const PedalError& error)
{
    if (m_outcome != Outcome::Running)
        return;
    m_guard.stop();
    m_limit.stop();
    // A load's run that has sent its last report ends at once. Its thread is
    // waited for before the connection to its reports goes: the run's emit
    // holds the connection too, and were its hold the last, the connection
    // would be freed on the worker's thread while this one had just used it.
    if (m_sent && !m_request.clear)
        if (QUsbWriteThread* worker = m_session ? m_session->applicationWorker() : nullptr;
            worker && !worker->importRunning())
            worker->join();
    for (const QMetaObject::Connection& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_outcome = outcome;
    m_error = error;
    PedalResult<> confirmed;
    switch (outcome) {
    case Outcome::Done:
        if (!m_request.leaveConfirm && m_entry)
            confirmed = m_record->confirm(*m_entry);
        if (!confirmed) {
            m_error = notRecorded(confirmed.error(), *m_entry);
            qCWarning(lcRecord, "%s", qUtf8Printable(m_error.logLine()));
        } else if (m_interrupted) {
            m_error = PedalError(PedalError::Kind::Stopped, QStringLiteral("stopped after the ") + what());
        }
        break;
    case Outcome::Failed:
        // The pedal keeps an upload only once its last packet is in.
        if (m_entry)
            if (const PedalResult<> withdrawn = m_record->withdraw(*m_entry); !withdrawn)
                qCWarning(lcRecord, "the entry stays pending until the pedal is seen again: %s",
                    qUtf8Printable(withdrawn.error().userText()));
        break;
    case Outcome::Unknown:
        qCWarning(lcRecord, "%s", qUtf8Printable(unknownNote()));
        break;
    case Outcome::NotStarted:
    case Outcome::Running:
        break;
    }
    emit finished();
}
