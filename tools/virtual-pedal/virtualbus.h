// The USB bus as the program sees it through libusb: the pedals plugged in,
// their enumerations, the kernel's HID driver and claims. Transfers wait in
// the TransferQueue. One lock guards everything; whoever waits for the bus
// (event handling, a restart) waits on one condition variable.
#pragma once

#include "controlserver.h"
#include "controltarget.h"
#include "hotplugregistry.h"
#include "pedalcore.h"
#include "pedallog.h"
#include "restarttimer.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vpedal {
struct Pedal;
}

// The opaque libusb types, as this library defines them.
struct libusb_context {
    int unused = 0;
};

struct libusb_device {
    vpedal::Pedal* pedal = nullptr;
    uint64_t generation = 0;
    uint8_t address = 0;
    std::atomic<int> refs { 1 };
};

struct libusb_device_handle {
    libusb_device* device = nullptr;
    bool autoDetach = false;
    bool autoDetached = false;
};

namespace vpedal {

struct Pedal {
    int index = 0;
    std::unique_ptr<PedalCore> core;
    bool listedSilent = false; // "silent" in the device list
    bool present = true;
    uint64_t generation = 1;
    libusb_device* device = nullptr; // the current enumeration; the bus holds one reference
    bool driverBound = true; // the kernel's HID driver holds interface 0
    bool configured = true;
    libusb_device_handle* claimedBy = nullptr;
    uint64_t driverReattached = 0; // the HID driver given back by the host (attach, auto-detach release)
    uint64_t readsCancelled = 0; // IN transfers the host cancelled before they ended
    Clock::time_point outFree {}; // timing model: next free frame per direction
    Clock::time_point inFree {};
    RestartTimer restart;
};

class VirtualBus : public ControlTarget {
public:
    static VirtualBus& instance();

    void init();
    void exit();
    int deviceList(std::vector<libusb_device*>* out);
    static void ref(libusb_device* dev);
    static void unref(libusb_device* dev);

    int open(libusb_device* dev, libusb_device_handle** handle);
    void close(libusb_device_handle* handle);
    int setConfiguration(libusb_device_handle* h, int value);
    int kernelDriverActive(libusb_device_handle* h, int iface);
    int detachKernelDriver(libusb_device_handle* h, int iface);
    int attachKernelDriver(libusb_device_handle* h, int iface);
    int setAutoDetach(libusb_device_handle* h, int enable);
    int claim(libusb_device_handle* h, int iface);
    int release(libusb_device_handle* h, int iface);

    bool alive(const libusb_device* dev) const;
    uint16_t bcdDevice() const;
    // The port the pedal is plugged into: its index + 1, kept across its
    // enumerations (a restart gets a new address, not a new port).
    static uint8_t portOf(const libusb_device* dev);

    // Hot-plug (VPEDAL_HOTPLUG): libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)
    // and the callbacks, delivered by event handling on their own context.
    bool hotplugOffered() const;
    int registerHotplug(const HotplugRegistry::Registration& registration, int flags, int* handle);
    void deregisterHotplug(libusb_context* context, int handle);
    void* hotplugUserData(libusb_context* context, int handle) const;
    void interruptEvents(libusb_context* context);
    // Event handling on a context of the program's own (libusb_init with a
    // context): it carries no transfers here, only hot-plug callbacks.
    int handleContextEvents(libusb_context* context, const timeval* tv, int* completed);
    // Runs the callbacks of deliveries taken from the registry, without the lock.
    void deliver(const std::vector<HotplugRegistry::Delivery>& deliveries);

    // Runs one control command; false for a refused one (reply says why).
    bool control(const std::string& command, std::string* reply);

private:
    VirtualBus();

    void build(); // pedals, files and settings from the environment
    void tick(Clock::time_point now);
    // Runs body(pedal) under the lock for a handle whose device is still
    // attached; LIBUSB_ERROR_NO_DEVICE otherwise.
    template <typename Body> int onPedal(libusb_device_handle* h, Body&& body);
    Clock::time_point nextScheduled() const;
    void unplug(Pedal& p, const char* why);
    void plug(Pedal& p);
    void handle(Pedal& p, PedalCore::Event e, Clock::time_point now);

    // The control commands' view of the bus (called with the lock held).
    size_t pedalCount() const override { return m_pedals.size(); }
    PedalCore& pedal(size_t index) override { return *m_pedals[index]->core; }
    bool present(size_t index) const override { return m_pedals[index]->present; }
    uint64_t generation(size_t index) const override { return m_pedals[index]->generation; }
    bool listedSilent(size_t index) const override { return m_pedals[index]->listedSilent; }
    void unplugPedal(size_t index) override;
    void plugPedal(size_t index) override { plug(*m_pedals[index]); }
    bool rebuild(std::string*) override;
    bool isBusSetting(const std::string& name) const override { return name == "TIMING"; }
    bool setBusSetting(const std::string& name, const std::string& value, std::string* reply) override;
    std::string busStats() const override;
    std::string pedalStats(size_t index) const override;
    friend class TransferQueue; // transfers share the bus lock and the timing model

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Pedal>> m_pedals;
    // Pedals replaced by a reset; old handles may still point at them.
    std::vector<std::unique_ptr<Pedal>> m_retired;
    PedalLog m_log;
    ControlServer m_control;
    bool m_fullSpeed = false;
    uint16_t m_bcdDevice = 0x0200;
    bool m_hotplugOffered = true;
    HotplugRegistry m_hotplug;
    uint8_t m_nextAddress = 2;
    int m_inits = 0;
};

} // namespace vpedal
