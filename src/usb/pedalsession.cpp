#include "usb/pedalsession.h"

#include "common/eventwait.h"
#include "common/logcategories.h"
#include "common/qzkbasewritethread.h"
#include "common/qzkupdatewritethread.h"
#include "usb/datainfo.h"
#include "usb/pedallink.h"
#include "usb/pedalreturnwatch.h"
#include "usb/qdataanalysis.h"
#include "usb/qusbwritethread.h"
#include "usb/slot.h"

#include <QEventLoop>

#include <cstring>

namespace {

QString fixedText(const char* field, std::size_t size)
{
    return QString::fromStdString(VersionAnswer::fieldText(field, size));
}

} // namespace

std::unique_ptr<QZKBaseLibusb> PedalSession::createLink()
{
    return PedalLink::create();
}

std::unique_ptr<PedalSession> PedalSession::createApplication()
{
    std::unique_ptr<QZKBaseLibusb> link = createLink();
    auto worker = std::make_unique<QUsbWriteThread>();
    // Giving the worker its link makes its receive thread, not yet started.
    worker->setLibusb(link.get());
    auto decoder = std::make_unique<QDataAnalysis>();
    decoder->setWriteThread(worker.get());
    return std::unique_ptr<PedalSession>(
        new PedalSession(std::move(link), std::move(decoder), std::move(worker)));
}

std::unique_ptr<PedalSession> PedalSession::createUpdate()
{
    std::unique_ptr<QZKBaseLibusb> link = createLink();
    auto worker = std::make_unique<QZKUpdateWriteThread>();
    worker->setLibusb(link.get());
    return std::unique_ptr<PedalSession>(new PedalSession(std::move(link), nullptr, std::move(worker)));
}

PedalSession::PedalSession(QZKBaseWriteThread* worker, QObject* parent)
    : QObject(parent)
    , m_worker(worker)
{
    wire();
}

PedalSession::PedalSession(std::unique_ptr<QZKBaseLibusb> link, std::unique_ptr<QDataAnalysis> decoder,
    std::unique_ptr<QZKBaseWriteThread> worker)
    : m_ownedLink(std::move(link))
    , m_decoder(std::move(decoder))
    , m_ownedWorker(std::move(worker))
    , m_worker(m_ownedWorker.get())
{
    wire();
}

// Connected before any front end's own connections to the same signals, so
// that an action in progress hears its answer before a front end's message
// box runs an event loop of its own.
void PedalSession::wire()
{
    if (m_worker)
        connect(m_worker, &QZKBaseWriteThread::emitDeviceLostConnect, this, &PedalSession::pedalLost);
    if (QZKUpdateWriteThread* update = updateWorker())
        connect(update, &QZKUpdateWriteThread::emitUpdateMsg, this, &PedalSession::updateMessage);
    if (!m_decoder)
        return;
    connect(m_decoder.get(), &QDataAnalysis::emitShowIRFileName, this, [this] { m_namesAsked = false; });
    connect(m_decoder.get(), &QDataAnalysis::emitDeleteIR, this, &PedalSession::slotCleared);
}

// The members go in reverse order of declaration: the worker (joining its
// threads), then the decoder, then the link.
PedalSession::~PedalSession() = default;

QZKBaseLibusb* PedalSession::link() const
{
    return m_worker ? m_worker->libusb() : nullptr;
}

QUsbWriteThread* PedalSession::applicationWorker() const
{
    // The cast gives null for a worker of another class, which is how openApplicationMode() turns
    // an update session away.
    return qobject_cast<QUsbWriteThread*>(m_worker);
}

QZKUpdateWriteThread* PedalSession::updateWorker() const
{
    return qobject_cast<QZKUpdateWriteThread*>(m_worker);
}

PedalSession::LinkResult PedalSession::open()
{
    if (!m_worker)
        return NoPedal;
    const auto result = LinkResult(m_worker->openUsbConnect(
        Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode)));
    QZKBaseLibusb* link = m_worker->libusb();
    m_reason = result != NoPedal ? OpenFailure::None : link ? link->lastOpenFailure() : OpenFailure::NoDevice;
    m_lastError = openError(m_reason, selectedPedal());
    if (m_lastError)
        qCInfo(lcUsb, "%s", qPrintable(m_lastError.logLine()));
    return result;
}

namespace {

// "the pedal", or "the pedal at 1:7" when one place was asked for.
QString pedalAt(const UsbLocation& at, const char* what = "the pedal")
{
    const QString name = QLatin1String(what);
    return at.bus < 0 ? name : QStringLiteral("%1 at %2:%3").arg(name).arg(at.bus).arg(at.address);
}

} // namespace

PedalError PedalSession::openError(OpenFailure reason, const UsbLocation& at)
{
    using K = PedalError::Kind;
    const QString pedal = pedalAt(at);
    switch (reason) {
    case OpenFailure::None:
        return {};
    case OpenFailure::NoDevice:
        return { K::NoPedal,
            at.bus < 0 ? QStringLiteral("no pedal found")
                       : QStringLiteral("no pedal found at %1:%2").arg(at.bus).arg(at.address),
            reason };
    case OpenFailure::OtherProduct:
        return { K::NoPedal, QStringLiteral("%1 answered as another product").arg(pedalAt(at, "the device")),
            reason };
    case OpenFailure::Silent:
        return { K::NoAcknowledge, QStringLiteral("%1 did not answer the version request").arg(pedal),
            reason };
    case OpenFailure::OpenError:
        break;
    case OpenFailure::InterfaceBusy:
        return { K::NoPermission, QStringLiteral("%1 is in use by another program").arg(pedal), reason };
    case OpenFailure::NoPermission:
        return { K::NoPermission, QStringLiteral("%1 was found, but this user may not open it").arg(pedal),
            reason };
    case OpenFailure::NoUsbAccess: {
        const PedalError error = QZKBaseLibusb::usbStartError();
        return { error.kind(), error.userText(), reason };
    }
    }
    return { K::Failure, QStringLiteral("%1 could not be opened").arg(pedal), OpenFailure::OpenError };
}

PedalError PedalSession::wrongModeError(LinkResult found, const UsbLocation& at)
{
    return PedalError(PedalError::Kind::WrongMode,
        found == UpdateMode ? QStringLiteral("%1 is in its firmware-update mode").arg(pedalAt(at))
                            : QStringLiteral("%1 is in application mode").arg(pedalAt(at)));
}

PedalSession::LinkResult PedalSession::probe()
{
    if (!m_worker)
        return NoPedal;
    const LinkResult result = open();
    m_worker->closeUsbConnect();
    return result;
}

PedalSession::LinkResult PedalSession::openApplicationMode()
{
    QUsbWriteThread* worker = applicationWorker();
    if (!worker)
        return NoPedal;
    const LinkResult result = open();
    if (result == UpdateMode)
        m_lastError = wrongModeError(result, selectedPedal());
    if (result != ApplicationMode)
        return result;
    worker->startReceiveThread();
    worker->RequestDeviceData();
    // Its names are what readNames() waits for first.
    m_namesAsked = true;
    worker->SendRequestIRStatus();
    return result;
}

PedalSession::LinkResult PedalSession::openUpdateMode()
{
    if (!m_worker)
        return NoPedal;
    const LinkResult result = open();
    if (result == UpdateMode)
        m_worker->startReceiveThread();
    else if (result == ApplicationMode)
        m_lastError = wrongModeError(result, selectedPedal());
    return result;
}

void PedalSession::close()
{
    m_namesAsked = false;
    if (m_worker)
        m_worker->closeUsbConnect();
}

PedalError PedalSession::noAnswer(const QString& what) const
{
    const QZKBaseLibusb* link = this->link();
    if (!isOpen() || (link && link->linkLost()))
        return PedalError(
            PedalError::Kind::PedalLost, QStringLiteral("The device is disconnected! (%1)").arg(what));
    return PedalError(
        PedalError::Kind::NoAcknowledge, QStringLiteral("the pedal did not answer %1").arg(what));
}

PedalError PedalSession::startUpdate(const QString& path)
{
    QZKUpdateWriteThread* worker = updateWorker();
    if (!worker)
        return PedalError(
            PedalError::Kind::WrongMode, QStringLiteral("this session does not update firmware"));
    if (!isOpen())
        return noAnswer(QStringLiteral("the update"));
    worker->setFilePath(path);
    worker->startThread();
    return {};
}

void PedalSession::stopUpdate()
{
    if (QZKUpdateWriteThread* worker = updateWorker())
        worker->requestStop();
}

PedalError PedalSession::updateError() const
{
    const QZKUpdateWriteThread* worker = updateWorker();
    return worker ? worker->lastError() : PedalError();
}

PedalSession::Names PedalSession::readNames(int timeoutMs)
{
    Names names;
    const QString what = QStringLiteral("the request for its IR names");
    QUsbWriteThread* worker = applicationWorker();
    if (!worker || !m_decoder || !isOpen()) {
        names.error = noAnswer(what);
        return names;
    }
    if (!m_namesAsked) {
        m_namesAsked = true;
        worker->SendRequestIRStatus();
    }
    if (!waitUntil([this] { return !m_namesAsked; }, link(), timeoutMs)) {
        // The next call asks again.
        m_namesAsked = false;
        names.error = noAnswer(what);
        qCInfo(lcUsb, "%s", qPrintable(names.error.logLine()));
        return names;
    }
    for (int n = 1; n <= Slot::Count; ++n)
        names.names[std::size_t(n - 1)]
            = QString::fromStdString(m_decoder->dataInfo()->irName(Slot::fromNumber(n)->wire()));
    return names;
}

PedalError PedalSession::clearSlot(int number)
{
    const std::optional<Slot> slot = Slot::fromNumber(number);
    if (!slot)
        return PedalError(PedalError::Kind::Usage, QStringLiteral("no slot %1").arg(number));
    QUsbWriteThread* worker = applicationWorker();
    const QString what = QStringLiteral("the request to clear slot %1").arg(number);
    if (!worker || !m_decoder || !isOpen())
        return noAnswer(what);
    if (worker->importRunning())
        return PedalError(PedalError::Kind::Failure, QStringLiteral("a load is still going to the pedal"));
    m_decoder->SetIndex(slot->number());
    worker->SendDeleteIr(slot->wire());
    emit m_decoder->emitUpdateIR();
    return {};
}

bool PedalSession::isOpen() const
{
    return m_worker && m_worker->usbIsOpen();
}

void PedalSession::selectPedal(int bus, int address)
{
    if (QZKBaseLibusb* link = m_worker ? m_worker->libusb() : nullptr)
        link->selectDevice(bus, address);
}

UsbLocation PedalSession::selectedPedal() const
{
    QZKBaseLibusb* link = m_worker ? m_worker->libusb() : nullptr;
    return link ? link->selectedDevice() : UsbLocation {};
}

std::vector<UsbLocation> PedalSession::attachedPedals()
{
    QZKBaseLibusb* link = this->link();
    return link ? link->matchingDevices(Lp07.vendorId, Lp07.productId, Lp07.releaseNumber)
                : std::vector<UsbLocation> {};
}

PedalSession::Pedal PedalSession::currentPedal() const
{
    // Without an open link this goes back as it is, with mode NotAnswering.
    Pedal pedal;
    QZKBaseLibusb* link = m_worker ? m_worker->libusb() : nullptr;
    if (!link || !link->isOpen())
        return pedal;
    pedal.location = link->openedDevice();
    // Any mode text but "A" counts as update mode.
    pedal.mode = std::strcmp(link->deviceMode(), "A") == 0 ? Mode::Application : Mode::Update;
    pedal.product = fixedText(link->deviceName(), 32);
    pedal.appVersion = fixedText(link->getDeviceAPPVersion(), 7);
    return pedal;
}

UsbLocation PedalSession::openedPedal() const
{
    const QZKBaseLibusb* link = this->link();
    return link ? link->openedDevice() : UsbLocation {};
}

std::vector<PedalSession::Pedal> PedalSession::listPedals()
{
    std::vector<Pedal> pedals;
    QZKBaseLibusb* link = m_worker ? m_worker->libusb() : nullptr;
    if (!link)
        return pedals;
    close();
    const UsbLocation before = link->selectedDevice();
    const std::vector<UsbLocation> found
        = link->matchingDevices(Lp07.vendorId, Lp07.productId, Lp07.releaseNumber);
    if (found.empty()) {
        m_reason = link->usbReady() ? OpenFailure::NoDevice : OpenFailure::NoUsbAccess;
        m_lastError = openError(m_reason);
    }
    for (const UsbLocation& where : found) {
        link->selectDevice(where.bus, where.address);
        const LinkResult result = open();
        Pedal pedal = currentPedal();
        pedal.location = where;
        pedal.reason = m_reason;
        if (result == NoPedal)
            pedal.mode = Mode::NotAnswering;
        close();
        pedals.push_back(pedal);
    }
    link->selectDevice(before.bus, before.address);
    return pedals;
}

void PedalSession::startWaitForApplicationMode(int timeoutMs)
{
    if (isWaiting())
        return;
    QZKBaseLibusb* link = m_worker ? m_worker->libusb() : nullptr;
    close();
    // Put back by endWait() if the pedal does not return in time.
    m_selectionBeforeWait = selectedPedal();
    // The pedal that was updated; with no port path known, any on its bus.
    UsbLocation target = link ? link->openedDevice() : UsbLocation {};
    // A negative bus names no opened pedal, so the selection says where to look instead.
    if (target.bus < 0)
        target = m_selectionBeforeWait;
    if (!m_watch) {
        // Made once and reused, so ended is connected once and a finished run calls endWait() a
        // single time.
        m_watch = new PedalReturnWatch(this);
        connect(m_watch, &PedalReturnWatch::ended, this, &PedalSession::endWait);
    }
    qCInfo(lcUpdate, "waiting up to %d ms for the pedal to come back in application mode", timeoutMs);
    m_watch->start(target, timeoutMs, WaitPollMs);
}

bool PedalSession::isWaiting() const
{
    return m_watch && m_watch->isRunning();
}

void PedalSession::endWait(bool found, const UsbLocation& at)
{
    // The pedal that came back is opened next at its new address.
    QZKBaseLibusb* link = m_worker ? m_worker->libusb() : nullptr;
    // Bus and address alone select the returned pedal, such as 1:9 after it left as 1:7; after a
    // timeout the earlier selection is restored. This comes before the signal so that a slot can
    // open the pedal at once.
    if (link)
        link->selectDevice(found ? UsbLocation { at.bus, at.address } : m_selectionBeforeWait);
    if (found)
        qCInfo(lcUpdate, "the pedal answers in application mode again");
    emit applicationModeWaitEnded(found);
}

bool PedalSession::waitForApplicationMode(int timeoutMs)
{
    QEventLoop loop;
    bool found = false;
    const auto connection = connect(this, &PedalSession::applicationModeWaitEnded, &loop, [&](bool result) {
        found = result;
        loop.quit();
    });
    // A wait already running is not restarted: this call then joins it and ends at that wait's
    // deadline, whatever its own timeoutMs.
    startWaitForApplicationMode(timeoutMs);
    // The watch reports through a queued call, which needs an event loop to arrive; with no wait
    // running nothing would quit this one.
    if (isWaiting())
        loop.exec();
    // The lambda writes to locals of this call and must not outlive it.
    disconnect(connection);
    return found;
}
