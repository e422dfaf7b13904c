// In-process access to the preloaded virtual pedal, for tests that run with
// the pedal in front of libusb (lp07_add_test(... PEDAL)).
#pragma once

#include <dlfcn.h>
#include <string>

namespace vpedal {

using ControlFn = int (*)(const char*, char*, int);

inline ControlFn controlFn()
{
    static ControlFn fn = reinterpret_cast<ControlFn>(dlsym(RTLD_DEFAULT, "vpedal_control"));
    return fn;
}

// True when the virtual pedal is loaded in this process.
inline bool loaded() { return controlFn() != nullptr; }

// Sends one control command; returns its reply text ("" when none), or
// "ERROR: ..." when the pedal refused the command or is not loaded.
inline std::string command(const std::string& cmd)
{
    ControlFn fn = controlFn();
    if (!fn)
        return "ERROR: virtual pedal not loaded";
    std::string reply(1 << 20, '\0');
    int rc = fn(cmd.c_str(), reply.data(), int(reply.size()));
    reply.resize(reply.find('\0') == std::string::npos ? reply.size() : reply.find('\0'));
    if (rc != 0)
        return "ERROR: " + reply;
    return reply;
}

// Number of host protocol violations the pedal has logged since its last reset.
inline int violations()
{
    std::string r = command("violations");
    if (r.rfind("ERROR", 0) == 0)
        return -1;
    return std::stoi(r);
}

} // namespace vpedal
