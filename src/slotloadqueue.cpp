#include "slotloadqueue.h"

#include "common/logcategories.h"
#include "usb/datainfo.h"
#include "usb/qusbwritethread.h"
#include "usb/slot.h"

#include <QTimer>

SlotLoadQueue::SlotLoadQueue(QUsbWriteThread* worker, std::function<void(int)> sendClear, QObject* parent)
    : QObject(parent)
    , m_worker(worker)
    , m_sendClear(std::move(sendClear))
{
}

void SlotLoadQueue::request(const Request& request)
{
    if (request.slot < 1 || request.slot > Slot::Count)
        return;
    m_waiting = request;
    startNext();
}

void SlotLoadQueue::setHeld(bool held)
{
    m_held = held;
    startNext();
}

void SlotLoadQueue::startNext()
{
    if (m_held || m_running || !m_waiting || !m_worker)
        return;
    const Request request = *m_waiting;
    m_waiting.reset();

    // The record first: a full disk leaves the pedal as it is.
    QString error;
    const std::optional<SlotRecordEntry> entry = request.clear
        ? m_record.beginClear(
            request.slot, request.load.action, DataInfo::getDefautIRName(request.slot - 1), &error)
        : m_record.beginLoad(request.slot, request.load, &error);
    if (!entry) {
        qCWarning(lcImport, "slot %d left as it is: the slot record cannot be written: %s", request.slot,
            qUtf8Printable(error));
        emit failed(request.slot,
            QStringLiteral("The slot record cannot be written, so slot %1 was left as it is.")
                .arg(request.slot));
        // The next request, if one came meanwhile, from the event loop.
        QTimer::singleShot(0, this, [this] {
            startNext();
            if (idle())
                emit becameIdle();
        });
        return;
    }
    m_running = Run { request, *entry };
    emit started(request.slot);
    if (request.clear)
        m_sendClear(request.slot);
    else
        m_worker->startImportWords(static_cast<unsigned char>(request.slot - 1), request.load.words,
            request.load.name, request.load.source);
}

// Reports other than these three, and those that come during a clear, leave the run going.
void SlotLoadQueue::takeReport(int msgType)
{
    if (!m_running || m_running->request.clear)
        return;
    switch (msgType) {
    case QUsbWriteThread::MSG_IMPORT_DONE:
        finish(true);
        break;
    case QUsbWriteThread::MSG_IMPORT_FAILED:
    case QUsbWriteThread::MSG_IMPORT_STOPPED:
        finish(false);
        break;
    default:
        break;
    }
}

void SlotLoadQueue::clearConfirmed(int slot)
{
    if (runningClear() && m_running->request.slot == slot)
        finish(true);
}

void SlotLoadQueue::finish(bool done)
{
    const Run run = *m_running;
    // The run ends before the signals, so a handler that calls request() can start the next one at
    // once; idle() below is then false and becameIdle waits.
    m_running.reset();
    QString error;
    if (done) {
        // The pedal has already changed, so a failed confirm is only logged and the load still
        // counts as done.
        if (!m_record.confirm(run.entry, &error))
            qCWarning(lcImport, "slot %d changed, but the record lists it as pending: %s", run.request.slot,
                qUtf8Printable(error));
        emit loaded(run.request.slot, run.request.clear ? QString() : run.request.load.name);
    } else {
        // The pedal keeps an upload only once its last packet is in.
        m_record.withdraw(run.entry, nullptr);
        qCWarning(lcImport, "loading %s into slot %d failed", qUtf8Printable(run.request.load.source),
            run.request.slot);
        emit failed(run.request.slot, QString());
    }
    startNext();
    if (idle())
        emit becameIdle();
}
