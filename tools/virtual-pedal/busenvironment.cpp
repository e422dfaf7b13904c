/*
 * Turns the process environment into the starting settings and states of the virtual pedals.
 * `read` collects bad values instead of stopping at the first, so its error list must not be null.
 * `configFor` then copies the shared settings and adapts the copy to one entry of `pedals`.
 * `loadState` gives the starting state and falls back to the factory one when the file cannot be
 * loaded.
 */
#include "busenvironment.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vpedal {

std::string BusEnvironment::variable(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

BusEnvironment BusEnvironment::read(std::vector<std::string>* errors)
{
    BusEnvironment e;
    e.statePath = variable("VPEDAL_STATE");
    e.logPath = variable("VPEDAL_LOG");
    const std::string timing = variable("VPEDAL_TIMING");
    e.fullSpeed = timing == "fullspeed";
    if (!timing.empty() && !e.fullSpeed && timing != "off")
        errors->push_back("bad value for TIMING: '" + timing + "'");
    // Read as hexadecimal, with or without a prefix: "0210" and "0x0210" both give 0x0210.
    const std::string bcd = variable("VPEDAL_BCD_DEVICE");
    if (!bcd.empty())
        e.bcdDevice = uint16_t(std::strtoul(bcd.c_str(), nullptr, 16));
    auto flag = [&](const char* name, bool* out) {
        const std::string v = variable((std::string("VPEDAL_") + name).c_str());
        if (v == "0" || v == "1")
            *out = v == "1";
        else if (!v.empty())
            errors->push_back(std::string("bad value for ") + name + ": '" + v + "'");
    };
    flag("PLUGGED", &e.plugged);
    flag("HOTPLUG", &e.hotplug);
    e.config.readEnvironment(errors);

    // Items keep their order and may repeat: "A,A" makes two pedals. "none" counts only as the
    // whole value; in "A,none" it is reported as a bad pedal.
    std::string modes = variable("VPEDAL_MODE");
    if (modes.empty())
        modes = "A";
    if (modes != "none") {
        std::stringstream list(modes);
        std::string item;
        while (std::getline(list, item, ',')) {
            if (item == "A" || item == "B" || item == "silent")
                e.pedals.push_back(item);
            else
                errors->push_back("bad pedal '" + item + "' in MODE");
        }
    }
    return e;
}

PedalConfig BusEnvironment::configFor(const std::string& item) const
{
    PedalConfig c = config;
    if (item == "silent")
        c.silent = true;
    else if (!item.empty())
        c.mode = item[0];
    return c;
}

PedalState BusEnvironment::loadState(std::vector<std::string>* errors) const
{
    PedalState state = PedalState::factory();
    if (statePath.empty())
        return state;
    std::string error;
    // After a failed load a new factory state is returned rather than `state`, which the attempt
    // may have partly filled.
    if (state.load(statePath, &error))
        return state;
    // Keep the unreadable file for inspection instead of writing over it.
    const std::string aside = statePath + ".bad";
    std::rename(statePath.c_str(), aside.c_str());
    errors->push_back("state file " + statePath + " unreadable (" + error + "), moved to " + aside);
    return PedalState::factory();
}

} // namespace vpedal
