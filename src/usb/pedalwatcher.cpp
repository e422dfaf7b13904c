#include "usb/pedalwatcher.h"

#include "common/logcategories.h"
#include "common/pedalmodel.h"

#include <QMetaObject>
#include <QTimer>

#include <libusb.h>

#include <algorithm>

namespace {

// How long one round of the hot-plug thread's event handling may wait; stop()
// interrupts it sooner.
constexpr int EventWaitMs = 250;

bool sameLocation(const UsbLocation& a, const UsbLocation& b)
{
    return a.bus == b.bus && a.address == b.address;
}

UsbLocation locationOf(libusb_device* device)
{
    return { libusb_get_bus_number(device), libusb_get_device_address(device) };
}

bool isPedal(libusb_device* device)
{
    libusb_device_descriptor desc {};
    return libusb_get_device_descriptor(device, &desc) == 0 && desc.idVendor == Lp07.vendorId
        && desc.idProduct == Lp07.productId;
}

} // namespace

PedalWatcher::PedalWatcher(QObject* parent)
    : QObject(parent)
{
}

PedalWatcher::~PedalWatcher()
{
    stop();
}

bool PedalWatcher::start()
{
    if (m_method != Method::Stopped)
        return true;
    // A context of its own: its events are handled by the watcher's thread
    // alone, apart from the links' transfers on the default context.
    const int rc = QZKBaseLibusb::startUsb(&m_context);
    if (rc != 0) {
        qCWarning(
            lcUsb, "cannot watch for the pedal: %s", qPrintable(QZKBaseLibusb::usbStartError().logLine()));
        m_context = nullptr;
        return false;
    }
    if (startHotplug())
        return true;
    m_method = Method::Poll;
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(PollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &PedalWatcher::poll);
    m_pollTimer->start();
    qCInfo(lcUsb, "watching for the pedal: the device list every %d ms", PollIntervalMs);
    // The first look at once, but from the event loop, as hot-plug's first
    // deliveries: the caller is ready for the signals when they come.
    QTimer::singleShot(0, this, &PedalWatcher::poll);
    return true;
}

bool PedalWatcher::startHotplug()
{
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return false;
    m_method = Method::Hotplug;
    const int rc = libusb_hotplug_register_callback(m_context,
        LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE,
        Lp07.vendorId, Lp07.productId, LIBUSB_HOTPLUG_MATCH_ANY, &PedalWatcher::hotplugCallback, this,
        &m_hotplugHandle);
    if (rc != LIBUSB_SUCCESS) {
        qCInfo(lcUsb, "libusb_hotplug_register_callback failed: %s; polling instead", libusb_error_name(rc));
        m_method = Method::Stopped;
        return false;
    }
    m_stopEvents = 0;
    m_eventThread = std::thread([this] {
        while (!m_stopEvents.load()) {
            timeval wait { 0, EventWaitMs * 1000 };
            libusb_handle_events_timeout_completed(m_context, &wait, nullptr);
        }
    });
    qCInfo(lcUsb, "watching for the pedal: libusb hot-plug events");
    return true;
}

void PedalWatcher::stop()
{
    if (m_method == Method::Hotplug) {
        // The flag goes up before the interrupt, so the woken thread finds it set. The join must
        // precede libusb_exit, as the thread works on m_context until it ends.
        m_stopEvents = 1;
        libusb_interrupt_event_handler(m_context);
        if (m_eventThread.joinable())
            m_eventThread.join();
        libusb_hotplug_deregister_callback(m_context, m_hotplugHandle);
    }
    delete m_pollTimer;
    m_pollTimer = nullptr;
    // libusb_exit(nullptr) would act on the default context, which the links use.
    if (m_context)
        libusb_exit(m_context);
    m_context = nullptr;
    m_method = Method::Stopped;
    m_attached.clear();
    std::lock_guard lock(m_queueMutex);
    m_queue.clear();
}

// Runs inside libusb's event handling (the watcher's thread), or in the
// registration for the devices already there: it only queues.
int LIBUSB_CALL PedalWatcher::hotplugCallback(
    libusb_context*, libusb_device* device, libusb_hotplug_event event, void* self)
{
    auto* watcher = static_cast<PedalWatcher*>(self);
    watcher->queueEvent({ locationOf(device), event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED });
    // Zero keeps the callback registered; 1 would have libusb remove it.
    return 0;
}

void PedalWatcher::queueEvent(const Event& event)
{
    std::lock_guard lock(m_queueMutex);
    m_queue.push_back(event);
    if (m_drainPosted)
        return;
    // One posted drain serves a whole batch: three events queued before the owner's loop runs
    // cause one call that reports all three.
    m_drainPosted = true;
    QMetaObject::invokeMethod(this, "drainEvents", Qt::QueuedConnection);
}

void PedalWatcher::drainEvents()
{
    std::vector<Event> events;
    {
        // The flag falls under the same lock as the swap, so a later event posts a new drain.
        // Reporting waits until the lock is released, because a receiver may call stop(), which
        // takes this mutex too.
        std::lock_guard lock(m_queueMutex);
        events.swap(m_queue);
        m_drainPosted = false;
    }
    for (const Event& event : events)
        report(event);
}

void PedalWatcher::poll()
{
    if (!m_context)
        return;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    if (count < 0) {
        qCWarning(lcUsb, "libusb_get_device_list failed: %s", libusb_error_name(int(count)));
        return;
    }
    std::vector<UsbLocation> now;
    for (ssize_t i = 0; i < count; ++i)
        if (isPedal(list[i]))
            now.push_back(locationOf(list[i]));
    libusb_free_device_list(list, 1);

    const std::vector<UsbLocation> before = m_attached;
    for (const UsbLocation& where : before) {
        if (std::none_of(
                now.begin(), now.end(), [&](const UsbLocation& n) { return sameLocation(n, where); }))
            report({ where, false });
    }
    for (const UsbLocation& where : now)
        report({ where, true });
}

// Duplicates (a device both enumerated and announced) are reported once.
void PedalWatcher::report(const Event& event)
{
    // A receiver may have stopped the watcher meanwhile.
    if (m_method == Method::Stopped)
        return;
    auto known = std::find_if(m_attached.begin(), m_attached.end(),
        [&](const UsbLocation& a) { return sameLocation(a, event.where); });
    // Equal means nothing new: an arrival of a listed device or a departure of an unlisted one.
    // poll() relies on this when it reports every device present.
    if (event.arrived == (known != m_attached.end()))
        return;
    if (event.arrived) {
        // The list changes before the signal, so a slot that calls attached() sees the new state.
        m_attached.push_back(event.where);
        qCInfo(lcUsb, "device 0483:5703 arrived at %d:%d", event.where.bus, event.where.address);
        emit pedalArrived(event.where);
    } else {
        m_attached.erase(known);
        qCInfo(lcUsb, "device 0483:5703 left %d:%d", event.where.bus, event.where.address);
        emit pedalLeft(event.where);
    }
}
