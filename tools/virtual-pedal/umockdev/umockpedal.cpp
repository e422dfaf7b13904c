#include "umockpedal.h"

#include "jsonvalue.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

using vpedal::Clock;
using vpedal::PedalConfig;
using vpedal::PedalCore;
using vpedal::PedalState;

namespace {

// The firmware finishes its answers, goes away, and comes back as a new device.
constexpr auto kRebootGrace = std::chrono::milliseconds(200);
constexpr auto kRebootTime = std::chrono::milliseconds(300);

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::vector<std::string> words(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

} // namespace

UmockPedal::UmockPedal(UMockdevTestbed* testbed)
    : m_testbed(testbed)
    , m_bus(testbed, 1)
    , m_startTime(Clock::now())
{
}

UmockPedal::~UmockPedal()
{
    stop();
    if (m_log)
        std::fclose(m_log);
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
        if (errors.empty() && m_attached && !m_device) {
            *error = "cannot emulate the usbfs node here: " + m_plugError;
            *unusable = true;
            return false;
        }
    }
    if (!errors.empty()) {
        *error = errors.front();
        return false;
    }
    m_scheduler = std::thread([this] { schedule(); });
    return true;
}

void UmockPedal::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_scheduler.joinable())
        m_scheduler.join();
}

void UmockPedal::build(std::vector<std::string>* errors)
{
    if (m_device)
        unplugLocked("reset");
    m_statePath = env("VPEDAL_STATE");
    const std::string logPath = env("VPEDAL_LOG");
    if (logPath != m_logPath) {
        if (m_log)
            std::fclose(m_log);
        m_log = nullptr;
        m_logPath = logPath;
        if (!logPath.empty() && !(m_log = std::fopen(logPath.c_str(), "a")))
            errors->push_back("cannot open log " + logPath);
    }
    const std::string timing = env("VPEDAL_TIMING");
    if (!timing.empty() && timing != "off")
        errors->push_back(
            "VPEDAL_TIMING is not offered here: real libusb and the kernel's rules set the pace");
    m_bcdDevice = 0x0200;
    const std::string bcd = env("VPEDAL_BCD_DEVICE");
    if (!bcd.empty())
        m_bcdDevice = uint16_t(std::strtoul(bcd.c_str(), nullptr, 16));

    PedalConfig config;
    config.readEnvironment(errors);
    PedalState state = PedalState::factory();
    if (!m_statePath.empty()) {
        std::string why;
        if (!state.load(m_statePath, &why)) {
            errors->push_back("state file " + m_statePath + " unreadable: " + why);
            state = PedalState::factory();
        }
    }
    std::string mode = env("VPEDAL_MODE");
    if (mode.empty())
        mode = "A";
    m_attached = mode != "none";
    if (mode == "A" || mode == "B")
        config.mode = mode[0];
    else if (mode == "silent")
        config.silent = true;
    else if (m_attached)
        errors->push_back(
            "VPEDAL_MODE '" + mode + "': this transport emulates one pedal (A, B, silent or none)");

    m_core = std::make_unique<PedalCore>(config, state);
    m_core->setLogSink([this](const std::string& body) { writeLog(body); });
    if (!m_statePath.empty()) {
        m_core->setStateSink([this](const PedalState& s) {
            std::string why;
            if (!s.save(m_statePath, &why))
                writeLog("\"error\":" + vpedal::JsonValue::quote(why));
        });
    }
    m_restartPending = false;
    m_replugAt = Clock::time_point::max();
    if (m_attached && errors->empty())
        plugLocked();
}

void UmockPedal::plugLocked()
{
    if (m_device)
        return;
    auto device = std::make_unique<UsbfsDevice>(m_testbed, &m_bus, m_nextAddress, m_bcdDevice);
    m_nextAddress = m_nextAddress >= UsbfsBus::LastAddress ? UsbfsBus::FirstAddress : m_nextAddress + 1;
    UsbfsDevice* d = device.get();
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
    m_core->dropTransport();
    m_device = d;
    m_replugAt = Clock::time_point::max();
    writeLog("\"event\":\"plug\",\"node\":" + vpedal::JsonValue::quote(d->devNode()));
    m_wake.notify_all();
}

void UmockPedal::unplugLocked(const char* why)
{
    if (!m_device)
        return;
    m_device->unplug();
    m_device = nullptr;
    m_restartPending = false;
    m_core->dropTransport();
    writeLog(std::string("\"event\":\"unplug (") + why + ")\"");
}

// On umockdev's worker thread, after the host's OUT URB has completed.
void UmockPedal::onOut(UsbfsDevice* device, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(m_mutex);
    if (device != m_device)
        return;
    const Clock::time_point now = Clock::now();
    // usbfs cannot tell the host's threads apart: every transfer comes from one node.
    PedalCore::Event e = m_core->hostOut(bytes.data(), int(bytes.size()), 0, now);
    if (e == PedalCore::Event::Unplug) {
        unplugLocked("after frame count");
    } else if (e == PedalCore::Event::Restart) {
        m_restartPending = true;
        m_restartDeadline = now + kRebootGrace;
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
            while (m_device->waitingInUrbs() > 0 && m_core->takeIn(now, packet))
                m_device->queueIn(std::vector<uint8_t>(packet, packet + sizeof packet));
        }
        if (m_restartPending && m_device && (!m_core->hasPendingIn() || now >= m_restartDeadline)) {
            unplugLocked("restart");
            m_replugAt = now + kRebootTime;
        }
        if (!m_device && m_attached && now >= m_replugAt)
            plugLocked();

        Clock::time_point next = Clock::time_point::max();
        if (m_device && m_core->hasPendingIn())
            next = m_core->nextInDue();
        if (m_restartPending)
            next = std::min(next, m_restartDeadline);
        if (!m_device)
            next = std::min(next, m_replugAt);
        // Packets already due wait for the host's next IN URB, which wakes us.
        if (next <= now)
            next = Clock::time_point::max();
        if (next == Clock::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, next);
    }
}

void UmockPedal::writeLog(const std::string& body)
{
    if (!m_log)
        return;
    const double t = std::chrono::duration<double, std::milli>(Clock::now() - m_startTime).count();
    std::fprintf(m_log, "{\"t\":%.3f,\"dev\":0,%s}\n", t, body.c_str());
    std::fflush(m_log);
}

int UmockPedal::violationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_core ? int(m_core->violations().size()) : 0;
}

std::string UmockPedal::statsJson() const
{
    std::ostringstream o;
    const vpedal::PedalStats& s = m_core->stats();
    o << "{\"timing\": \"off\", \"transport\": \"usbfs\", \"pedals\": [{\"index\": 0, \"present\": "
      << (m_device ? "true" : "false") << ", \"mode\": \"" << m_core->mode()
      << "\", \"generation\": " << m_devices.size() << ", \"outTransfers\": " << s.outTransfers
      << ", \"inTransfers\": " << s.inTransfers << ", \"outFrames\": " << s.outFrames
      << ", \"inFrames\": " << s.inFrames << ", \"outBytes\": " << s.outBytes
      << ", \"inBytes\": " << s.inBytes << ", \"violations\": " << m_core->violations().size();
    if (m_device) {
        UsbfsDevice::Stats u = m_device->stats();
        o << ", \"urbsSubmitted\": " << u.submitted << ", \"urbsReaped\": " << u.reaped
          << ", \"emptyReaps\": " << u.emptyReaps << ", \"urbsDiscarded\": " << u.discarded
          << ", \"ioctls\": " << u.ioctls;
    }
    o << "}]}";
    return o.str();
}

bool UmockPedal::control(const std::string& command, std::string* reply)
{
    std::unique_lock lock(m_mutex);
    reply->clear();
    const std::vector<std::string> w = words(command);
    if (w.empty()) {
        *reply = "empty command";
        return false;
    }
    const std::string& cmd = w[0];
    if (w.size() > 1 && (cmd == "unplug" || cmd == "plug" || cmd == "state") && w[1] != "0") {
        *reply = "no pedal " + w[1];
        return false;
    }
    if (!m_core) {
        *reply = "no pedal";
        return false;
    }
    if (cmd == "unplug") {
        unplugLocked("command");
        m_replugAt = Clock::time_point::max();
        return true;
    }
    if (cmd == "plug") {
        if (m_attached)
            plugLocked();
        return true;
    }
    if (cmd == "reset") {
        std::vector<std::string> errors;
        build(&errors);
        m_wake.notify_all();
        if (!errors.empty()) {
            *reply = errors.front();
            return false;
        }
        return true;
    }
    if (cmd == "set") {
        if (w.size() < 2 || w.size() > 3) {
            *reply = "usage: set NAME VALUE";
            return false;
        }
        bool known = false;
        for (const std::string& n : PedalConfig::names())
            known = known || n == w[1];
        if (!known) {
            *reply = "unknown or fixed setting " + w[1];
            return false;
        }
        if (!m_core->config().set(w[1], w.size() > 2 ? w[2] : "", reply))
            return false;
        if (w[1] == "UNPLUG_AFTER")
            m_core->restartFrameCount();
        if (w[1] == "ACCESS" && m_device)
            m_device->setAccess(!m_core->config().accessDenied);
        return true;
    }
    if (cmd == "violations") {
        *reply = std::to_string(m_core->violations().size());
        for (const std::string& v : m_core->violations())
            *reply += "\n" + v;
        return true;
    }
    if (cmd == "state") {
        *reply = m_core->state().toJson();
        while (!reply->empty() && reply->back() == '\n')
            reply->pop_back();
        return true;
    }
    if (cmd == "stats") {
        *reply = statsJson();
        return true;
    }
    *reply = "unknown command " + cmd;
    return false;
}
