// The control socket: a Unix stream socket on which each line is one control
// command, answered by its reply lines and an empty line.
#pragma once

#include <functional>
#include <string>

namespace vpedal {

class ControlServer {
public:
    // Runs one command; false for a refused one, with the reason in the reply.
    using Handler = std::function<bool(const std::string& command, std::string* reply)>;

    // Binds the socket and starts the serving thread; false with *error on failure.
    static bool start(const std::string& path, Handler handler, std::string* error);
};

} // namespace vpedal
