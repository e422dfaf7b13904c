#include "virtualbus.h"

#include "busenvironment.h"
#include "controlcommands.h"
#include "jsonvalue.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vpedal {

namespace {
    // As the device descriptor gives them (facade.cpp).
    constexpr uint16_t kVendorId = 0x0483;
    // Used when hotplug events are announced and when a new registration's filter is tested.
    constexpr uint16_t kProductId = 0x5703;
} // namespace

VirtualBus& VirtualBus::instance()
{
    // Never destroyed: program threads may still be in a libusb call at exit.
    static VirtualBus* bus = new VirtualBus();
    return *bus;
}

VirtualBus::VirtualBus()
{
    // rebuild() does not lock, so its caller has to.
    std::lock_guard lock(m_mutex);
    std::string error;
    rebuild(&error);
    std::string control = BusEnvironment::variable("VPEDAL_CONTROL");
    if (!control.empty()) {
        auto handler = [](const std::string& command, std::string* reply) {
            return VirtualBus::instance().control(command, reply);
        };
        // atexit() takes a plain function pointer, so the lambda captures nothing and finds the
        // path through instance(). The bus is never destroyed, so no destructor would remove that
        // file.
        if (m_control.start(control, handler, &error))
            std::atexit([] { ::unlink(VirtualBus::instance().m_control.path().c_str()); });
        else
            std::fprintf(stderr, "vpedal: %s\n", error.c_str());
    }
}

// Bad settings are reported on stderr and in the log; the bus is built anyway.
bool VirtualBus::rebuild(std::string*)
{
    // Old pedals are retired, not destroyed: a program may still hold a libusb_device whose pedal
    // pointer alive() follows.
    for (auto& p : m_pedals) {
        if (p->present)
            unplug(*p, "reset");
        m_retired.push_back(std::move(p));
    }
    m_pedals.clear();

    std::vector<std::string> errors;
    const BusEnvironment env = BusEnvironment::read(&errors);
    std::string error;
    // The log is opened before any pedal exists, since plugging one already writes to it.
    if (!m_log.open(env.logPath, &error))
        errors.push_back(error);
    m_fullSpeed = env.fullSpeed;
    m_bcdDevice = env.bcdDevice;
    m_hotplugOffered = env.hotplug;
    const PedalState state = env.loadState(&errors);
    bool statefulTaken = false;
    for (const std::string& item : env.pedals) {
        auto p = std::make_unique<Pedal>();
        // The position in the list, counted from 0; portOf() and the log rely on it.
        p->index = int(m_pedals.size());
        p->listedSilent = item == "silent";
        const PedalConfig config = env.configFor(item);
        // Only the first answering pedal keeps its state in the state file.
        const bool stateful = !config.silent && !statefulTaken;
        // With a silent pedal followed by two answering ones, the second entry gets the saved
        // state and the third starts from the factory state.
        statefulTaken = statefulTaken || stateful;
        p->core = std::make_unique<PedalCore>(config, stateful ? state : PedalState::factory());
        const int index = p->index;
        // The index is captured by value because p is moved into m_pedals below.
        p->core->setLogSink([this, index](const std::string& body) { m_log.write(index, body); });
        if (stateful && !env.statePath.empty())
            m_log.keepState(*p->core, env.statePath, -1);
        p->present = false;
        // The device keeps a pointer to the Pedal. It stays valid across the push_back, which
        // moves the unique_ptr and not the object.
        if (env.plugged)
            plug(*p);
        m_pedals.push_back(std::move(p));
    }
    // Reported last, so that errors from opening the log and loading the state are included. Index
    // -1 marks an entry that belongs to no pedal.
    for (const std::string& e : errors) {
        std::fprintf(stderr, "vpedal: %s\n", e.c_str());
        m_log.write(-1, "\"error\":" + JsonValue::quote(e));
    }
    return true;
}

void VirtualBus::unplug(Pedal& p, const char* why)
{
    // Unplugging an absent pedal does nothing, so callers need not check and no second event goes
    // out.
    if (!p.present)
        return;
    p.present = false;
    p.claimedBy = nullptr;
    p.restart.cancel();
    p.core->dropTransport();
    // The bus gives up its own reference last, after the announcement has used the device.
    // Programs that hold references keep the object, but alive() rejects it from now on.
    libusb_device* dev = p.device;
    p.device = nullptr;
    m_hotplug.announce(dev, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, kVendorId, kProductId, 0);
    unref(dev);
    m_log.write(p.index, std::string("\"event\":\"unplug (") + why + ")\"");
    // Wakes handleContextEvents(), which may be asleep while an event has just been queued.
    m_changed.notify_all();
}

void VirtualBus::unplugPedal(size_t index)
{
    Pedal& p = *m_pedals[index];
    unplug(p, "command");
    p.restart.stayAway();
}

void VirtualBus::plug(Pedal& p)
{
    if (p.present)
        return;
    p.present = true;
    // Sets this connection apart from earlier ones. A device from generation 1 stays dead after a
    // replug, because the pedal is then at generation 2.
    ++p.generation;
    // A fresh enumeration begins configured, with the HID driver bound and nobody's claim.
    p.driverBound = true;
    p.configured = true;
    p.claimedBy = nullptr;
    p.restart.stayAway();
    p.core->dropTransport();
    p.device = new libusb_device;
    p.device->pedal = &p;
    p.device->generation = p.generation;
    // Every plug takes the next address; after 127, the highest USB allows, counting resumes at 2.
    p.device->address = m_nextAddress++;
    if (m_nextAddress > 127)
        m_nextAddress = 2;
    m_hotplug.announce(p.device, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, kVendorId, kProductId, 0);
    m_log.write(p.index, "\"event\":\"plug\"");
    m_changed.notify_all();
}

void VirtualBus::tick(Clock::time_point now)
{
    // There is no timer thread: restarts happen when some call comes in, or when
    // handleContextEvents() wakes for them. Leaving is handled before returning, so a pedal is
    // gone before it can come back.
    for (auto& p : m_pedals) {
        if (p->restart.leaveDue(*p->core, now)) {
            unplug(*p, "restart");
            p->restart.left(now);
        }
        if (!p->present && p->restart.returnDue(now))
            plug(*p);
    }
}

Clock::time_point VirtualBus::nextScheduled() const
{
    // With no pedals the result stays at the maximum, so it never shortens a wait.
    Clock::time_point t = Clock::time_point::max();
    for (const auto& p : m_pedals)
        t = std::min(t, p->restart.next(p->present));
    return t;
}

void VirtualBus::handle(Pedal& p, PedalCore::Event e, Clock::time_point now)
{
    // An unplug takes effect at once, while a restart is only begun here and carried out later by
    // tick().
    if (e == PedalCore::Event::Unplug)
        unplug(p, "after frame count");
    else if (e == PedalCore::Event::Restart)
        p.restart.begin(now);
}

bool VirtualBus::setBusSetting(const std::string& name, const std::string& value, std::string* reply)
{
    // An empty value counts as "off". Any other unknown word leaves the setting as it was and
    // explains itself in reply.
    if (value == "fullspeed" || value == "off" || value.empty()) {
        m_fullSpeed = value == "fullspeed";
        return true;
    }
    *reply = "bad value for " + name + ": '" + value + "'";
    return false;
}

std::string VirtualBus::busStats() const
{
    // Returns a bare JSON member without braces, for the caller to place inside an object.
    return std::string("\"timing\": \"") + (m_fullSpeed ? "fullspeed" : "off") + "\"";
}

std::string VirtualBus::pedalStats(size_t index) const
{
    const Pedal& p = *m_pedals[index];
    // Starts with a comma, so the text has to follow an earlier member of the same object.
    return std::string(", \"driverBound\": ") + (p.driverBound ? "true" : "false")
        + ", \"driverReattached\": " + std::to_string(p.driverReattached)
        + ", \"readsCancelled\": " + std::to_string(p.readsCancelled);
}

uint8_t VirtualBus::portOf(const libusb_device* dev)
{
    // Ports count from 1, so the pedal at index 0 is on port 1; 0 stands for no device.
    return dev && dev->pedal ? uint8_t(dev->pedal->index + 1) : 0;
}

uint16_t VirtualBus::bcdDevice() const
{
    std::lock_guard lock(m_mutex);
    return m_bcdDevice;
}

bool VirtualBus::alive(const libusb_device* dev) const
{
    // Needs the bus lock. The generation test matters after a replug, when the pedal is present
    // again but an old device object must still fail.
    return dev && dev->pedal && dev->pedal->present && dev->generation == dev->pedal->generation;
}

void VirtualBus::init()
{
    std::lock_guard lock(m_mutex);
    ++m_inits;
}

void VirtualBus::exit()
{
    std::lock_guard lock(m_mutex);
    // Surplus exits are ignored, so the count does not go below zero.
    if (m_inits > 0)
        --m_inits;
}

int VirtualBus::deviceList(std::vector<libusb_device*>* out)
{
    std::lock_guard lock(m_mutex);
    tick(Clock::now());
    for (auto& p : m_pedals) {
        if (!p->present)
            continue;
        // Each listed device carries a reference that the receiver has to give back with unref().
        ref(p->device);
        out->push_back(p->device);
    }
    return int(out->size());
}

void VirtualBus::ref(libusb_device* dev)
{
    if (dev)
        dev->refs.fetch_add(1);
}

void VirtualBus::unref(libusb_device* dev)
{
    // fetch_sub() returns the old count, so 1 means this was the last reference. The counter is
    // atomic because close() and deliver() call this without the bus lock.
    if (dev && dev->refs.fetch_sub(1) == 1)
        delete dev;
}

int VirtualBus::open(libusb_device* dev, libusb_device_handle** handle)
{
    std::lock_guard lock(m_mutex);
    tick(Clock::now());
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!alive(dev))
        return LIBUSB_ERROR_NO_DEVICE;
    // The node's mode refuses this user: libusb's open gets EACCES.
    if (dev->pedal->core->config().accessDenied)
        return LIBUSB_ERROR_ACCESS;
    auto* h = new libusb_device_handle;
    // The handle keeps its device alive in memory even after an unplug, until close() gives the
    // reference back.
    ref(dev);
    h->device = dev;
    *handle = h;
    return 0;
}

void VirtualBus::close(libusb_device_handle* h)
{
    if (!h)
        return;
    {
        // A handle from before a replug fails alive() and so cannot clear a claim made on the new
        // connection.
        std::lock_guard lock(m_mutex);
        // Closing gives up the claim; the HID driver comes back only with a new enumeration.
        if (alive(h->device) && h->device->pedal->claimedBy == h)
            h->device->pedal->claimedBy = nullptr;
        m_changed.notify_all();
    }
    unref(h->device);
    delete h;
}

// The common start of every call on an open handle: the bus lock, the clock
// brought up to now, and the device still attached.
template <typename Body> int VirtualBus::onPedal(libusb_device_handle* h, Body&& body)
{
    std::lock_guard lock(m_mutex);
    tick(Clock::now());
    if (!h || !alive(h->device))
        return LIBUSB_ERROR_NO_DEVICE;
    return body(*h->device->pedal);
}

int VirtualBus::setConfiguration(libusb_device_handle* h, int value)
{
    return onPedal(h, [&](Pedal& p) -> int {
        // The kernel refuses a configuration change while any driver holds an interface.
        if (p.driverBound || p.claimedBy)
            return LIBUSB_ERROR_BUSY;
        // 0 and -1 both leave the device unconfigured; claiming and the driver calls then answer
        // NOT_FOUND until 1 is set.
        if (value == 1)
            p.configured = true;
        else if (value == 0 || value == -1)
            p.configured = false;
        else
            return LIBUSB_ERROR_NOT_FOUND;
        return 0;
    });
}

int VirtualBus::kernelDriverActive(libusb_device_handle* h, int iface)
{
    return onPedal(h, [&](Pedal& p) -> int {
        if (iface != 0 || !p.configured)
            return LIBUSB_ERROR_NOT_FOUND;
        return p.driverBound ? 1 : 0;
    });
}

int VirtualBus::detachKernelDriver(libusb_device_handle* h, int iface)
{
    return onPedal(h, [&](Pedal& p) -> int {
        // Having no driver to detach is NOT_FOUND too, the code libusb uses for that case.
        if (iface != 0 || !p.configured || !p.driverBound)
            return LIBUSB_ERROR_NOT_FOUND;
        p.driverBound = false;
        return 0;
    });
}

int VirtualBus::attachKernelDriver(libusb_device_handle* h, int iface)
{
    return onPedal(h, [&](Pedal& p) -> int {
        if (iface != 0 || !p.configured)
            return LIBUSB_ERROR_NOT_FOUND;
        // The driver cannot return while any handle, the caller's included, holds the interface.
        if (p.claimedBy || p.driverBound)
            return LIBUSB_ERROR_BUSY;
        p.driverBound = true;
        ++p.driverReattached;
        return 0;
    });
}

int VirtualBus::setAutoDetach(libusb_device_handle* h, int enable)
{
    // Does not go through onPedal(): the flag belongs to the handle and can be set even when the
    // device is gone.
    std::lock_guard lock(m_mutex);
    if (!h)
        return LIBUSB_ERROR_INVALID_PARAM;
    h->autoDetach = enable != 0;
    return 0;
}

int VirtualBus::claim(libusb_device_handle* h, int iface)
{
    return onPedal(h, [&](Pedal& p) -> int {
        if (iface != 0 || !p.configured)
            return LIBUSB_ERROR_NOT_FOUND;
        // A repeated claim by the same handle succeeds without touching autoDetached, so release()
        // still knows whether to restore the driver.
        if (p.claimedBy == h)
            return 0;
        if (p.claimedBy)
            return LIBUSB_ERROR_BUSY;
        if (p.driverBound) {
            if (!h->autoDetach)
                return LIBUSB_ERROR_BUSY;
            // The driver is removed on the handle's behalf, and the handle remembers it.
            p.driverBound = false;
            h->autoDetached = true;
        }
        p.claimedBy = h;
        return 0;
    });
}

int VirtualBus::release(libusb_device_handle* h, int iface)
{
    return onPedal(h, [&](Pedal& p) -> int {
        if (iface != 0 || p.claimedBy != h)
            return LIBUSB_ERROR_NOT_FOUND;
        p.claimedBy = nullptr;
        // The driver comes back only if claim() removed it automatically. After an explicit detach
        // it stays away until attachKernelDriver() or a new enumeration.
        if (h->autoDetached) {
            p.driverBound = true;
            ++p.driverReattached;
            h->autoDetached = false;
        }
        m_changed.notify_all();
        return 0;
    });
}

bool VirtualBus::hotplugOffered() const
{
    std::lock_guard lock(m_mutex);
    return m_hotplugOffered;
}

int VirtualBus::registerHotplug(const HotplugRegistry::Registration& registration, int flags, int* handle)
{
    if (!registration.callback)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Gathered under the lock but delivered after it, because a callback may call back into the
    // bus.
    std::vector<HotplugRegistry::Delivery> present;
    int h = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_hotplugOffered)
            return LIBUSB_ERROR_NOT_SUPPORTED;
        tick(Clock::now());
        h = m_hotplug.add(registration);
        // ENUMERATE: the devices already attached arrive before the call returns, as in libusb.
        if ((flags & LIBUSB_HOTPLUG_ENUMERATE) && (registration.events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
            && m_hotplug.matches(h, kVendorId, kProductId, 0)) {
            for (auto& p : m_pedals) {
                if (!p->present)
                    continue;
                // Taken for the delivery; deliver() gives it back once the callback is done.
                ref(p->device);
                present.push_back({ h, p->device, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED });
            }
        }
    }
    // Stored before the deliveries, so a callback that runs during registration can already see
    // its handle.
    if (handle)
        *handle = h;
    deliver(present);
    return LIBUSB_SUCCESS;
}

void VirtualBus::deregisterHotplug(libusb_context* context, int handle)
{
    std::lock_guard lock(m_mutex);
    m_hotplug.remove(context, handle);
}

void* VirtualBus::hotplugUserData(libusb_context* context, int handle) const
{
    std::lock_guard lock(m_mutex);
    // An unknown handle yields null.
    void* data = nullptr;
    m_hotplug.userData(context, handle, &data);
    return data;
}

void VirtualBus::interruptEvents(libusb_context* context)
{
    std::lock_guard lock(m_mutex);
    // The interrupt is recorded before the wake-up, so the waiting thread finds it when it looks
    // again.
    m_hotplug.interrupt(context);
    m_changed.notify_all();
}

void VirtualBus::deliver(const std::vector<HotplugRegistry::Delivery>& deliveries)
{
    for (const HotplugRegistry::Delivery& d : deliveries) {
        libusb_hotplug_callback_fn callback = nullptr;
        void* userData = nullptr;
        libusb_context* context = nullptr;
        bool registered = false;
        {
            std::lock_guard lock(m_mutex);
            // Looked up afresh for each delivery, since an earlier callback may have deregistered
            // this one. The lock is released before the callback runs.
            registered = m_hotplug.callbackFor(d.handle, &callback, &userData, &context);
        }
        // A callback that returns 1 is deregistered, as in libusb.
        if (registered && callback(context, d.device, d.event, userData) == 1)
            deregisterHotplug(context, d.handle);
        // Given back even when the callback was gone and nothing was called; otherwise the device
        // would leak.
        unref(d.device);
    }
}

int VirtualBus::handleContextEvents(libusb_context* context, const timeval* tv, int* completed)
{
    const Clock::time_point limit = Clock::now()
        + (tv ? std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec)
              : std::chrono::seconds(60));
    auto isSet
        = [&] { return completed && std::atomic_ref<int>(*completed).load(std::memory_order_acquire); };
    std::vector<HotplugRegistry::Delivery> due;
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            const Clock::time_point now = Clock::now();
            tick(now);
            if (m_hotplug.takeInterrupt(context))
                break;
            if (m_hotplug.pending(context)) {
                due = m_hotplug.take(context);
                break;
            }
            if (now >= limit || isSet())
                break;
            m_changed.wait_until(lock, std::min({ limit, nextScheduled(), now + std::chrono::seconds(1) }));
        }
    }
    deliver(due);
    return 0;
}

bool VirtualBus::control(const std::string& command, std::string* reply)
{
    std::lock_guard lock(m_mutex);
    tick(Clock::now());
    // The command runs with the lock held, which is why unplugPedal(), setBusSetting() and the
    // statistics functions do not lock.
    return ControlCommands(*this).run(command, reply);
}

} // namespace vpedal
