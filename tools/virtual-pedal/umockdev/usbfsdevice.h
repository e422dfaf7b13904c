// One LP07 as the Linux kernel presents it to libusb: sysfs attributes and
// descriptors in a umockdev testbed, and a usbfs node whose ioctls are served
// here. The node is a pty slave whose output flow is stopped while no URB
// waits to be reaped, so poll() on it tells the truth (POLLOUT only with a
// completion pending) and an unplug hangs it up (POLLERR | POLLHUP).
#pragma once

#include "usbfsbus.h"

#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

class UsbfsDevice {
public:
    // Called with the bytes of every host OUT transfer, on umockdev's worker thread.
    using OutHandler = std::function<void(const std::vector<uint8_t>&)>;
    // Called for host faults the kernel would tolerate but the pedal must not see.
    using FaultHandler = std::function<void(const std::string&)>;

    UsbfsDevice(UMockdevTestbed* testbed, UsbfsBus* bus, int deviceNumber, uint16_t bcdDevice);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    void setOutHandler(OutHandler handler) { m_onOut = std::move(handler); }
    void setFaultHandler(FaultHandler handler) { m_onFault = std::move(handler); }
    // Called, without the device's lock, when the host has submitted an IN URB.
    void setInWanted(std::function<void()> handler) { m_onInWanted = std::move(handler); }

    // Adds the device to the testbed (HID driver bound) and announces it.
    bool plug(std::string* error);
    // The device vanishes: pending URBs complete with -ESHUTDOWN, later calls
    // fail with ENODEV, the node hangs up and a remove uevent goes out.
    void unplug();
    bool isPlugged() const;
    // Gives the node mode 000 (denied) or its own mode back: libusb's open then
    // fails with EACCES for a user without CAP_DAC_OVERRIDE, as without the udev
    // rule. Set before plug(), it applies from the device's first announcement.
    void setAccess(bool allowed);

    // Queues one IN transfer of the pedal; it completes the oldest waiting IN URB.
    void queueIn(std::vector<uint8_t> packet);
    // IN URBs the host has submitted that no queued packet will complete yet.
    int waitingInUrbs() const;

    std::string devNode() const;
    int address() const { return m_deviceNumber; }

    // Called by the bus on umockdev's worker thread.
    void handleIoctl(UMockdevIoctlClient* client);
    void clientConnected(UMockdevIoctlClient* client);
    std::string sysPath() const { return m_sysPath; }

    struct Stats {
        uint64_t submitted = 0;
        uint64_t reaped = 0;
        uint64_t emptyReaps = 0;
        uint64_t discarded = 0;
        uint64_t ioctls = 0;
        uint64_t driverReattached = 0; // USBDEVFS_CONNECT that bound the HID driver again
        bool driverBound = false;
    };
    Stats stats() const;

private:
    // The client's URB memory is only touched on umockdev's worker thread, in
    // the ioctls of that client; a completion is kept here until it is reaped.
    struct Urb {
        UMockdevIoctlData* urb = nullptr; // the client's struct usbdevfs_urb (local copy)
        UMockdevIoctlData* buffer = nullptr; // its transfer buffer (local copy)
        UMockdevIoctlClient* client = nullptr;
        unsigned long clientAddress = 0;
        int bufferLength = 0;
        int status = 0;
        int actualLength = 0;
        std::vector<uint8_t> in; // bytes for an IN URB's buffer
    };

    static void onClientNotify(GObject* client, GParamSpec*, gpointer self);

    std::string nodePath() const; // the node's file inside the testbed

    int submitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* data, std::vector<uint8_t>* out,
        bool* inSubmitted, std::string* fault);
    int discardUrb(UMockdevIoctlClient* client, unsigned long address);
    int reapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* data);
    int claimedBy(UMockdevIoctlClient* client) const;
    void matchInLocked();
    void completeLocked(Urb urb, int status, int actualLength, std::vector<uint8_t> in = {});
    void updateReadinessLocked();
    void dropClientLocked(UMockdevIoctlClient* client);
    static void releaseUrb(Urb& urb);

    UMockdevTestbed* m_testbed;
    UsbfsBus* m_bus;
    int m_busNumber;
    int m_deviceNumber;
    uint16_t m_bcdDevice;
    std::string m_sysPath;
    int m_ptyMaster = -1;
    int m_ptySlave = -1;
    mode_t m_nodeMode = 0620; // the pty slave's mode when access is allowed
    bool m_accessAllowed = true;

    mutable std::mutex m_mutex;
    bool m_plugged = false;
    bool m_hidBound = true;
    UMockdevIoctlClient* m_claimOwner = nullptr; // interface 0 claimed through usbfs
    bool m_ready = false; // pty output flowing: poll() reports POLLOUT
    std::deque<Urb> m_pendingIn;
    std::deque<Urb> m_completed;
    std::deque<std::vector<uint8_t>> m_inPackets;
    std::vector<UMockdevIoctlClient*> m_clients;
    Stats m_stats;

    OutHandler m_onOut;
    FaultHandler m_onFault;
    std::function<void()> m_onInWanted;
};
