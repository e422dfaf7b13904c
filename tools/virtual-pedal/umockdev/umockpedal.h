// The pedal core behind an emulated usbfs node: feeds it the host's OUT
// transfers, hands its IN transfers to waiting IN URBs when they are due,
// re-enumerates it after a firmware restart, keeps the state file and the
// log, and answers the control commands of the libusb facade.
#pragma once

#include "pedalcore.h"
#include "usbfsbus.h"
#include "usbfsdevice.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class UmockPedal {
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

    // One control command (the facade's set: unplug, plug, reset, set, violations, state, stats).
    bool control(const std::string& command, std::string* reply);

    int violationCount() const;

private:
    void build(std::vector<std::string>* errors);
    void plugLocked();
    void unplugLocked(const char* why);
    void onOut(UsbfsDevice* device, const std::vector<uint8_t>& bytes);
    void schedule();
    void writeLog(const std::string& body);
    std::string statsJson() const;

    UMockdevTestbed* m_testbed;
    UsbfsBus m_bus;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_scheduler;
    bool m_quit = false;

    std::unique_ptr<vpedal::PedalCore> m_core;
    bool m_attached = false; // a pedal exists at all (VPEDAL_MODE is not "none")
    UsbfsDevice* m_device = nullptr; // the current enumeration, null while unplugged
    // Every enumeration stays alive: umockdev may still route a vanished client to it.
    std::vector<std::unique_ptr<UsbfsDevice>> m_devices;
    int m_nextAddress = UsbfsBus::FirstAddress;
    uint16_t m_bcdDevice = 0x0200;
    bool m_restartPending = false;
    vpedal::Clock::time_point m_restartDeadline = vpedal::Clock::time_point::max();
    vpedal::Clock::time_point m_replugAt = vpedal::Clock::time_point::max();

    std::string m_plugError;
    std::string m_statePath;
    std::string m_logPath;
    std::FILE* m_log = nullptr;
    vpedal::Clock::time_point m_startTime;
};
