#include "slotloadqueue.h"

#include "common/logcategories.h"
#include "usb/qusbwritethread.h"

SlotLoadQueue::SlotLoadQueue(QUsbWriteThread* worker, QObject* parent)
    : QObject(parent)
    , m_worker(worker)
{
}

void SlotLoadQueue::load(int slot, const QString& path)
{
    if (slot < 1 || slot > 3 || path.isEmpty())
        return;
    m_waiting = Request { slot, path };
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
    m_running = m_waiting;
    m_waiting.reset();
    emit started(m_running->slot, m_running->path);
    // The worker reads its slot and list for the whole run.
    QList<QString> paths { m_running->path };
    m_worker->startImportIrData(static_cast<unsigned char>(m_running->slot - 1), paths);
}

void SlotLoadQueue::takeReport(int msgType, const QString& path)
{
    if (!m_running)
        return;
    const Request done = *m_running;
    switch (msgType) {
    case QUsbWriteThread::MSG_IMPORT_DONE:
        m_running.reset();
        emit loaded(done.slot, done.path);
        break;
    case QUsbWriteThread::MSG_IMPORT_FAILED:
        m_running.reset();
        qCWarning(lcImport, "loading %s into slot %d failed", qUtf8Printable(path.isEmpty() ? done.path : path),
            done.slot);
        emit failed(done.slot, done.path);
        break;
    case QUsbWriteThread::MSG_IMPORT_STOPPED:
        m_running.reset();
        break;
    default:
        return;
    }
    startNext();
    if (idle())
        emit becameIdle();
}
