// The VPEDAL_* settings of a whole bus, read from the environment when a
// transport builds its pedals (at start and on `reset`): the device list, the
// state and log files, the timing model, the device release, and the settings
// every pedal starts from.
#pragma once

#include "pedalconfig.h"
#include "pedalstate.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vpedal {

class BusEnvironment {
public:
    // Reads every variable; bad values are reported in *errors and left at their defaults.
    static BusEnvironment read(std::vector<std::string>* errors);
    // One variable; "" when unset.
    static std::string variable(const char* name);

    // The settings of one pedal of the device list ("A", "B" or "silent").
    PedalConfig configFor(const std::string& item) const;
    // The state kept in the state file: the factory state when there is no
    // file; a file that cannot be read is moved to <file>.bad and reported.
    PedalState loadState(std::vector<std::string>* errors) const;

    std::vector<std::string> pedals; // VPEDAL_MODE in enumeration order; empty for "none"
    std::string statePath; // VPEDAL_STATE
    std::string logPath; // VPEDAL_LOG
    bool fullSpeed = false; // VPEDAL_TIMING=fullspeed
    uint16_t bcdDevice = 0x0200; // VPEDAL_BCD_DEVICE
    bool plugged = true; // VPEDAL_PLUGGED=0: the pedals wait for `plug`
    bool hotplug = true; // VPEDAL_HOTPLUG=0: libusb without hot-plug support
    PedalConfig config; // the per-pedal VPEDAL_* settings

private:
    BusEnvironment() = default;
};

} // namespace vpedal
