#include "usb/pedalsession.h"

#include "common/logcategories.h"
#include "common/qzkbasewritethread.h"
#include "common/qzkupdatewritethread.h"
#include "usb/pedallink.h"
#include "usb/pedalreturnwatch.h"
#include "usb/qdataanalysis.h"
#include "usb/qusbwritethread.h"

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
}

PedalSession::PedalSession(std::unique_ptr<QZKBaseLibusb> link, std::unique_ptr<QDataAnalysis> decoder,
    std::unique_ptr<QZKBaseWriteThread> worker)
    : m_ownedLink(std::move(link))
    , m_decoder(std::move(decoder))
    , m_ownedWorker(std::move(worker))
    , m_worker(m_ownedWorker.get())
{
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
    m_lastError = openError(m_reason);
    if (m_lastError)
        qCInfo(lcUsb, "%s", qPrintable(m_lastError.logLine()));
    return result;
}

PedalError PedalSession::openError(OpenFailure reason)
{
    using K = PedalError::Kind;
    switch (reason) {
    case OpenFailure::None:
        return {};
    case OpenFailure::NoDevice:
        return { K::NoPedal, QStringLiteral("no pedal found") };
    case OpenFailure::OtherProduct:
        return { K::NoPedal, QStringLiteral("the device answered as another product") };
    case OpenFailure::Silent:
        return { K::NoAcknowledge, QStringLiteral("the pedal did not answer the version request") };
    case OpenFailure::OpenError:
        return { K::Failure, QStringLiteral("the pedal could not be opened") };
    case OpenFailure::InterfaceBusy:
        return { K::NoPermission, QStringLiteral("the pedal is in use by another program") };
    case OpenFailure::NoPermission:
        return { K::NoPermission, QStringLiteral("no permission to open the pedal") };
    case OpenFailure::NoUsbAccess:
        return QZKBaseLibusb::usbStartError();
    }
    return { K::Failure, QStringLiteral("the pedal could not be opened") };
}

void PedalSession::wrongMode(LinkResult found)
{
    m_lastError = PedalError(PedalError::Kind::WrongMode,
        found == UpdateMode ? QStringLiteral("the pedal is in its firmware-update mode")
                            : QStringLiteral("the pedal is in application mode"));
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
        wrongMode(result);
    if (result != ApplicationMode)
        return result;
    worker->startReceiveThread();
    worker->RequestDeviceData();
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
        wrongMode(result);
    return result;
}

void PedalSession::close()
{
    if (m_worker)
        m_worker->closeUsbConnect();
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
    Pedal pedal;
    QZKBaseLibusb* link = m_worker ? m_worker->libusb() : nullptr;
    if (!link || !link->isOpen())
        return pedal;
    pedal.location = link->openedDevice();
    pedal.mode = std::strcmp(link->deviceMode(), "A") == 0 ? Mode::Application : Mode::Update;
    pedal.product = fixedText(link->deviceName(), 32);
    pedal.appVersion = fixedText(link->getDeviceAPPVersion(), 7);
    return pedal;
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
    m_selectionBeforeWait = selectedPedal();
    // The pedal that was updated; with no port path known, any on its bus.
    UsbLocation target = link ? link->openedDevice() : UsbLocation {};
    if (target.bus < 0)
        target = m_selectionBeforeWait;
    if (!m_watch) {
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
    startWaitForApplicationMode(timeoutMs);
    if (isWaiting())
        loop.exec();
    disconnect(connection);
    return found;
}
