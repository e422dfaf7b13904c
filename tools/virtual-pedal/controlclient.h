// The client side of the control channel (controlserver.h): in this process
// when the pedal is loaded here, or over the channel a path names.
#pragma once

#include <string>

namespace vpedal {

using ControlFn = int (*)(const char* command, char* reply, int size);

// vpedal_control of the pedal loaded in this process (preloaded on POSIX,
// libusb-1.0.dll beside the program on Windows); null when it is not here.
ControlFn inProcessControl();

// Sends one command over the channel at path and reads its answer up to the
// empty line, which is taken off. False with *error (when given) when the
// channel cannot be reached or closes before the answer ends.
bool controlRequest(
    const std::string& path, const std::string& command, std::string* reply, std::string* error);

} // namespace vpedal
