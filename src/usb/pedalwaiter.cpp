#include "usb/pedalwaiter.h"

#include "common/logcategories.h"
#include "usb/pedalsession.h"

#include <QTimer>

#include <algorithm>

PedalWaiter::PedalWaiter(PedalSession* session, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_retry(new QTimer(this))
    , m_limit(new QTimer(this))
{
    m_retry->setSingleShot(true);
    m_limit->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &PedalWaiter::probeNow);
    connect(m_limit, &QTimer::timeout, this, &PedalWaiter::onTimeout);
    connect(&m_watcher, &PedalWatcher::pedalArrived, this, &PedalWaiter::onArrived);
    connect(&m_watcher, &PedalWatcher::pedalLeft, this, &PedalWaiter::onLeft);
}

PedalWaiter::~PedalWaiter()
{
    stop();
}

bool PedalWaiter::start(Want want, int timeoutMs)
{
    stop();
    m_want = want;
    m_retryMs = FirstRetryMs;
    m_lastError = PedalError();
    // Without libusb on the session's link no probe could open what the watcher reports.
    QZKBaseLibusb* link = m_session ? m_session->link() : nullptr;
    m_waiting = m_session && (!link || link->usbReady()) && m_watcher.start();
    if (!m_waiting && link && !link->usbReady())
        m_lastError = PedalSession::openError(OpenFailure::NoUsbAccess);
    if (!m_waiting)
        return false;
    if (timeoutMs >= 0)
        m_limit->start(timeoutMs);
    // Pedals already attached arrive with the first delivery of the watcher.
    return true;
}

void PedalWaiter::stop()
{
    m_waiting = false;
    m_retry->stop();
    m_limit->stop();
    m_watcher.stop();
}

bool PedalWaiter::accepts(int linkResult) const
{
    switch (m_want) {
    case Want::AnyMode:
        return linkResult != PedalSession::NoPedal;
    case Want::ApplicationMode:
        return linkResult == PedalSession::ApplicationMode;
    case Want::UpdateMode:
        return linkResult == PedalSession::UpdateMode;
    }
    return false;
}

void PedalWaiter::onArrived(UsbLocation)
{
    if (!m_waiting)
        return;
    // A new arrival drops the pause back to 500 ms, however long it had grown.
    m_retryMs = FirstRetryMs;
    m_retry->stop();
    probeNow();
}

void PedalWaiter::onLeft(UsbLocation)
{
    // Another attached device keeps the retries going; the overall limit runs on in either case.
    if (m_watcher.attached().empty())
        m_retry->stop();
}

void PedalWaiter::probeNow()
{
    if (!m_waiting)
        return;
    const PedalSession::LinkResult result = m_session->probe();
    if (accepts(result)) {
        qCInfo(lcUsb, "the pedal answers in %s mode",
            result == PedalSession::UpdateMode ? "update" : "application");
        stop();
        emit pedalFound(result);
        return;
    }
    m_lastError = m_session->lastError();
    if (result == PedalSession::NoPedal)
        emit probeFailed(m_lastError);
    // Whatever a slot of probeFailed did, ask again only while something is there.
    if (m_waiting && !m_watcher.attached().empty()) {
        m_retry->start(m_retryMs);
        m_retryMs = std::min(m_retryMs * 2, MaxRetryMs);
    }
}

void PedalWaiter::onTimeout()
{
    if (!m_waiting)
        return;
    stop();
    emit timedOut();
}
