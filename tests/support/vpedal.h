// In-process access to the preloaded virtual pedal, for tests that run with
// the pedal in front of libusb (lp07_add_test(... PEDAL)). When the pedal is not
// in this process but VPEDAL_CONTROL names its control socket, the commands go
// over that channel instead (controlclient.h).
#pragma once

#include "controlclient.h"

#include <cstdlib>
#include <string>

namespace vpedal {

inline ControlFn controlFn()
{
    return inProcessControl();
}

// One command over the control channel; false when it cannot be reached.
inline bool socketCommand(const std::string& cmd, std::string* reply)
{
    const char* path = std::getenv("VPEDAL_CONTROL");
    if (!path || !*path) {
        reply->clear();
        return false;
    }
    return controlRequest(path, cmd, reply, nullptr);
}

// True when the virtual pedal is loaded in this process or its control socket answers.
inline bool loaded()
{
    std::string reply;
    return controlFn() != nullptr || socketCommand("stats", &reply);
}

// Sends one control command; returns its reply text ("" when none), or
// "ERROR: ..." when the pedal refused the command or is not loaded.
inline std::string command(const std::string& cmd)
{
    ControlFn fn = controlFn();
    if (!fn) {
        std::string reply;
        if (!socketCommand(cmd, &reply))
            return "ERROR: virtual pedal not loaded";
        return reply == "OK" ? std::string() : reply;
    }
    std::string reply(1 << 20, '\0');
    int rc = fn(cmd.c_str(), reply.data(), int(reply.size()));
    reply.resize(reply.find('\0') == std::string::npos ? reply.size() : reply.find('\0'));
    if (rc != 0)
        return "ERROR: " + reply;
    return reply;
}

// A counter of the first pedal from `stats` (outFrames, readTimeouts,
// urbsSubmitted, ...); -1 when the pedal does not report it.
inline long counter(const std::string& name)
{
    const std::string stats = command("stats");
    const std::string key = "\"" + name + "\": ";
    const size_t at = stats.find(key);
    if (at == std::string::npos)
        return -1;
    return std::strtol(stats.c_str() + at + key.size(), nullptr, 10);
}

// Transfers the first pedal has carried so far, both directions.
inline long long transfers()
{
    return counter("outTransfers") + counter("inTransfers");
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
