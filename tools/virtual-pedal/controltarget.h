// What a transport of the pedal offers the control commands: its pedals, their
// plug, a fresh build from the environment, and its own settings and counters.
// Every call comes with the transport's lock held.
#pragma once

#include "pedalcore.h"

#include <cstddef>
#include <string>

namespace vpedal {

class ControlTarget {
public:
    virtual ~ControlTarget() = default;

    // The pedals on the bus, in enumeration order (none for VPEDAL_MODE=none).
    virtual size_t pedalCount() const = 0;
    virtual PedalCore& pedal(size_t index) = 0;
    virtual bool present(size_t index) const = 0;
    // Enumerations so far of this pedal.
    virtual uint64_t generation(size_t index) const = 0;
    // A pedal listed as "silent" stays silent whatever `set` changes.
    virtual bool listedSilent(size_t) const { return false; }

    // The pedal vanishes and stays away until plugPedal.
    virtual void unplugPedal(size_t index) = 0;
    // The pedal comes back as a new enumeration.
    virtual void plugPedal(size_t index) = 0;
    // A fresh bus from the environment as it is now; false with *error when refused.
    virtual bool rebuild(std::string* error) = 0;

    // A setting of the transport rather than of the pedals (e.g. TIMING).
    virtual bool isBusSetting(const std::string&) const { return false; }
    virtual bool setBusSetting(const std::string&, const std::string&, std::string*) { return false; }
    // Called after `set` has changed a pedal's setting.
    virtual void settingChanged(size_t, const std::string&) { }

    // JSON members of `stats` before "pedals" (`"timing": "off"`, ...).
    virtual std::string busStats() const = 0;
    // JSON members the transport adds to a pedal's counters (with a leading ", ").
    virtual std::string pedalStats(size_t) const { return {}; }
};

} // namespace vpedal
