/*
 * Runs one pedal core against an emulated usbfs device on two paths. The host's OUT bytes reach
 * the core through onOut, while the scheduler thread moves due packets from the core to the device
 * and carries out restarts. m_mutex guards the core, the current device and the restart timer, and
 * m_wake makes the scheduler work out its next deadline again. Control commands run under the same
 * lock, so build, plugLocked, unplugLocked and the ControlTarget overrides expect it to be held
 * already. start comes first, and stop joins the thread before the members go.
 */
#include "umockpedal.h"

#include "busenvironment.h"
#include "controlcommands.h"
#include "jsonvalue.h"

#include <sstream>

using vpedal::BusEnvironment;
using vpedal::Clock;
using vpedal::PedalCore;

UmockPedal::UmockPedal(UMockdevTestbed* testbed)
    : m_testbed(testbed)
    , m_bus(testbed, 1)
{
}

UmockPedal::~UmockPedal()
{
    // Does no harm after an explicit stop: the thread is then no longer joinable. Without the
    // join, destroying a running std::thread would end the process.
    stop();
}

bool UmockPedal::start(std::string* error, bool* unusable)
{
    *unusable = false;
    if (!m_bus.attach(error)) {
        *unusable = true;
        return false;
    }
    std::vector<std::string> errors;
    {
        std::lock_guard lock(m_mutex);
        build(&errors);
        // A failed plug adds nothing to errors. It shows only as a pedal that should be plugged in
        // but has no m_device, with the reason in m_plugError.
        if (errors.empty() && m_attached && m_pluggedAtStart && !m_device) {
            *error = "cannot emulate the usbfs node here: " + m_plugError;
            *unusable = true;
            return false;
        }
    }
    if (!errors.empty()) {
        *error = errors.front();
        return false;
    }
    // Started last, so the failing returns above leave no thread behind.
    m_scheduler = std::thread([this] { schedule(); });
    return true;
}

void UmockPedal::stop()
{
    {
        // Set under the lock so the scheduler cannot check m_quit, miss the notification and then
        // sleep for good.
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_scheduler.joinable())
        m_scheduler.join();
}

// Bad settings are errors (the launcher refuses to start, `reset` is refused);
// an unreadable state file is only reported, as on the facade.
void UmockPedal::build(std::vector<std::string>* errors)
{
    // Goes before m_core is replaced, since unplugLocked still uses the old core. On the first
    // build m_device is null and this is skipped.
    if (m_device)
        unplugLocked("reset");
    const BusEnvironment env = BusEnvironment::read(errors);
    std::string error;
    if (!m_log.open(env.logPath, &error))
        errors->push_back(error);
    if (env.fullSpeed)
        errors->push_back(
            "VPEDAL_TIMING is not offered here: real libusb and the kernel's rules set the pace");
    if (!env.hotplug)
        errors->push_back("VPEDAL_HOTPLUG=0 is not offered here: the real libusb has hot-plug through udev");
    if (env.pedals.size() > 1)
        errors->push_back("VPEDAL_MODE '" + BusEnvironment::variable("VPEDAL_MODE")
            + "': this transport emulates one pedal (A, B, silent or none)");
    m_bcdDevice = env.bcdDevice;
    m_attached = !env.pedals.empty();
    m_pluggedAtStart = env.plugged;
    std::vector<std::string> notices;
    const vpedal::PedalState state = env.loadState(&notices);
    for (const std::string& n : notices) {
        std::fprintf(stderr, "vpedal-umockdev: %s\n", n.c_str());
        writeLog("\"error\":" + vpedal::JsonValue::quote(n));
    }

    // Built even when settings were bad, so pedal() has a core to return; errors only hold back
    // the plug below.
    m_core = std::make_unique<PedalCore>(env.configFor(m_attached ? env.pedals.front() : ""), state);
    m_core->setLogSink([this](const std::string& body) { writeLog(body); });
    if (!env.statePath.empty())
        m_log.keepState(*m_core, env.statePath, 0);
    m_restart.cancel();
    m_restart.stayAway();
    if (m_attached && env.plugged && errors->empty())
        plugLocked();
}

void UmockPedal::plugLocked()
{
    if (m_device)
        return;
    auto device = std::make_unique<UsbfsDevice>(m_testbed, &m_bus, m_nextAddress, m_bcdDevice);
    // The address moves on even if the plug below fails, and wraps from LastAddress to
    // FirstAddress, so it stays among the nodes the bus attached.
    m_nextAddress = m_nextAddress >= UsbfsBus::LastAddress ? UsbfsBus::FirstAddress : m_nextAddress + 1;
    UsbfsDevice* d = device.get();
    // The handlers lock m_mutex, which is not recursive, so the device must not run them from
    // within a call made here under that lock. Capturing d lets onOut recognise bytes from an
    // earlier enumeration.
    d->setOutHandler([this, d](const std::vector<uint8_t>& bytes) { onOut(d, bytes); });
    d->setInWanted([this] {
        // Taking the lock orders the wake-up after the scheduler's look at the queues.
        {
            std::lock_guard lock(m_mutex);
        }
        m_wake.notify_all();
    });
    d->setFaultHandler([this](const std::string& text) {
        std::lock_guard lock(m_mutex);
        m_core->violation(text);
    });
    d->setAccess(!m_core->config().accessDenied);
    // Kept even when the plug fails: umockdev may hold a half-added device.
    m_devices.push_back(std::move(device));
    if (!d->plug(&m_plugError)) {
        writeLog("\"error\":" + vpedal::JsonValue::quote(m_plugError));
        return;
    }
    // What the core held for the previous connection is dropped before m_device lets the scheduler
    // deliver to the new one.
    m_core->dropTransport();
    m_device = d;
    m_restart.stayAway();
    writeLog("\"event\":\"plug\",\"node\":" + vpedal::JsonValue::quote(d->devNode()));
    m_wake.notify_all();
}

void UmockPedal::unplugLocked(const char* why)
{
    if (!m_device)
        return;
    m_device->unplug();
    // Only the pointer is cleared; the object stays in m_devices.
    m_device = nullptr;
    m_restart.cancel();
    m_core->dropTransport();
    writeLog(std::string("\"event\":\"unplug (") + why + ")\"");
}

// On umockdev's worker thread, after the host's OUT URB has completed.
void UmockPedal::onOut(UsbfsDevice* device, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(m_mutex);
    // A late OUT from a device already unplugged must not reach the core, which may be serving a
    // newer enumeration.
    if (device != m_device)
        return;
    const Clock::time_point now = Clock::now();
    // usbfs cannot tell the host's threads apart: every transfer comes from one node.
    PedalCore::Event e = m_core->hostOut(bytes.data(), int(bytes.size()), 0, now);
    if (e == PedalCore::Event::Unplug) {
        unplugLocked("after frame count");
    } else if (e == PedalCore::Event::Restart) {
        // Only the timer starts here. The device stays plugged in until the scheduler finds
        // leaveDue true.
        m_restart.begin(now);
    }
    m_wake.notify_all();
}

// Hands due IN transfers to waiting IN URBs; runs the restart and the replug.
void UmockPedal::schedule()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        const Clock::time_point now = Clock::now();
        if (m_device) {
            uint8_t packet[PedalCore::kPacket];
            // The waiting URB is checked first because takeIn takes the packet out of the core,
            // and it would then have nowhere to go.
            while (m_device->waitingInUrbs() > 0 && m_core->takeIn(now, packet))
                m_device->queueIn(std::vector<uint8_t>(packet, packet + sizeof packet));
        }
        if (m_device && m_restart.leaveDue(*m_core, now)) {
            // unplugLocked cancels the timer, so left must follow it or the pending return would
            // be wiped out.
            unplugLocked("restart");
            m_restart.left(now);
        }
        if (!m_device && m_attached && m_restart.returnDue(now))
            plugLocked();

        Clock::time_point next = Clock::time_point::max();
        if (m_device && m_core->hasPendingIn())
            next = m_core->nextInDue();
        // The earlier deadline wins: a packet due in 8 ms and a restart step due in 3 ms give a 3
        // ms sleep.
        next = std::min(next, m_restart.next(m_device != nullptr));
        // Packets already due wait for the host's next IN URB, which wakes us.
        if (next <= now)
            next = Clock::time_point::max();
        // Both waits release the lock, which lets onOut and control in. A spurious wake-up costs
        // one more pass, as everything is worked out afresh.
        if (next == Clock::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, next);
    }
}

// Takes no lock itself, because it is called with m_mutex already held.
void UmockPedal::writeLog(const std::string& body)
{
    m_log.write(0, body);
}

int UmockPedal::violationCount() const
{
    std::lock_guard lock(m_mutex);
    // m_core is still null when start failed at attaching the bus.
    return m_core ? int(m_core->violations().size()) : 0;
}

void UmockPedal::unplugPedal(size_t)
{
    // Does nothing if the pedal is already away for a restart; stayAway then calls off its return.
    unplugLocked("command");
    m_restart.stayAway();
}

bool UmockPedal::rebuild(std::string* error)
{
    std::vector<std::string> errors;
    // The old pedal is unplugged before the settings are read, so a refused reset leaves none
    // plugged in.
    build(&errors);
    m_wake.notify_all();
    if (errors.empty())
        return true;
    *error = errors.front();
    return false;
}

// The node's mode follows ACCESS at once; an open handle keeps working.
void UmockPedal::settingChanged(size_t, const std::string& name)
{
    // While unplugged there is nothing to change: plugLocked reads the access setting from the
    // core's configuration.
    if (name == "ACCESS" && m_device)
        m_device->setAccess(!m_core->config().accessDenied);
}

std::string UmockPedal::busStats() const
{
    return "\"timing\": \"off\", \"transport\": \"usbfs\"";
}

std::string UmockPedal::pedalStats(size_t) const
{
    if (!m_device)
        return {};
    const UsbfsDevice::Stats u = m_device->stats();
    std::ostringstream o;
    // Starts with a comma because this fragment continues a list of JSON members; an unplugged
    // pedal adds nothing.
    o << ", \"urbsSubmitted\": " << u.submitted << ", \"urbsReaped\": " << u.reaped
      << ", \"emptyReaps\": " << u.emptyReaps << ", \"urbsDiscarded\": " << u.discarded
      << ", \"ioctls\": " << u.ioctls << ", \"driverBound\": " << (u.driverBound ? "true" : "false")
      << ", \"driverReattached\": " << u.driverReattached;
    return o.str();
}

bool UmockPedal::control(const std::string& command, std::string* reply)
{
    // Held for the whole command, so the overrides it calls must not lock again.
    std::lock_guard lock(m_mutex);
    return vpedal::ControlCommands(*this).run(command, reply);
}
