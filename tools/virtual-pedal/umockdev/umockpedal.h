// The pedal core behind an emulated usbfs node: feeds it the host's OUT
// transfers, hands its IN transfers to waiting IN URBs when they are due,
// re-enumerates it after a firmware restart, keeps the state file and the
// log, and answers the control commands (the same as the libusb facade's).
#pragma once

#include "controltarget.h"
#include "pedalcore.h"
#include "pedallog.h"
#include "restarttimer.h"
#include "usbfsbus.h"
#include "usbfsdevice.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class UmockPedal : private vpedal::ControlTarget {
public:
    explicit UmockPedal(UMockdevTestbed* testbed);
    ~UmockPedal();
    UmockPedal(const UmockPedal&) = delete;
    UmockPedal& operator=(const UmockPedal&) = delete;

    // Builds the pedal from the VPEDAL_* environment and plugs it in (unless
    // VPEDAL_MODE is "none"); false with *error when a setting is bad, and with
    // *unusable set too when this machine cannot emulate the node at all.
    bool start(std::string* error, bool* unusable);
    void stop();

    // One control command (unplug, plug, reset, set, violations, state, stats).
    bool control(const std::string& command, std::string* reply);

    int violationCount() const;

private:
    void build(std::vector<std::string>* errors);
    void plugLocked();
    void unplugLocked(const char* why);
    void onOut(UsbfsDevice* device, const std::vector<uint8_t>& bytes);
    void schedule();
    void writeLog(const std::string& body);

    // The control commands' view of the one pedal (called with the lock held).
    size_t pedalCount() const override { return m_attached ? 1 : 0; }
    vpedal::PedalCore& pedal(size_t) override { return *m_core; }
    bool present(size_t) const override { return m_device != nullptr; }
    uint64_t generation(size_t) const override { return m_devices.size(); }
    void unplugPedal(size_t) override;
    void plugPedal(size_t) override { plugLocked(); }
    bool rebuild(std::string* error) override;
    void settingChanged(size_t, const std::string& name) override;
    std::string busStats() const override;
    std::string pedalStats(size_t) const override;

    UMockdevTestbed* m_testbed;
    UsbfsBus m_bus;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_scheduler;
    bool m_quit = false;

    std::unique_ptr<vpedal::PedalCore> m_core;
    bool m_attached = false; // a pedal exists at all (VPEDAL_MODE is not "none")
    bool m_pluggedAtStart = true; // VPEDAL_PLUGGED=0: it waits for `plug`
    UsbfsDevice* m_device = nullptr; // the current enumeration, null while unplugged
    // Every enumeration stays alive: umockdev may still route a vanished client to it.
    std::vector<std::unique_ptr<UsbfsDevice>> m_devices;
    int m_nextAddress = UsbfsBus::FirstAddress;
    uint16_t m_bcdDevice = 0x0200;
    vpedal::RestartTimer m_restart;

    std::string m_plugError;
    vpedal::PedalLog m_log;
};
