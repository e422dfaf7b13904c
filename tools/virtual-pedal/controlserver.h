// The control channel: each line is one control command, answered by its
// reply lines and an empty line ("OK" when there is nothing to report,
// "ERROR: reason" for a refused command). Connections are served one at a
// time, on a thread of the server's own.
//
// The channel is named by a path (VPEDAL_CONTROL). On POSIX it is a Unix
// stream socket at that path. Windows programs under Wine have no Unix
// sockets, so there the server listens on loopback TCP at a port the system
// chooses and writes that port, one line, into the file at the path; a
// client reads the file and connects (controlclient.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vpedal {

class ControlServer {
public:
    // Runs one command; false for a refused one, with the reason in the reply.
    using Handler = std::function<bool(const std::string& command, std::string* reply)>;

    ControlServer();
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Binds (a stale socket or port file at path is replaced) and starts
    // serving; false with *error on failure.
    bool start(const std::string& path, Handler handler, std::string* error);
    // Ends the serving thread and removes the socket or port file.
    void stop();
    const std::string& path() const { return m_path; }

    // Takes received bytes into buffer and answers every whole line in it
    // into *replies; false when a line grows past the limit (the client is
    // dropped then).
    bool consume(std::string& buffer, const char* bytes, std::size_t size, std::string* replies);

private:
    struct Native; // the platform's sockets
    void serve();
    void serveClient(std::intptr_t connection);

    Handler m_handler;
    std::string m_path;
    std::unique_ptr<Native> m_native;
    std::thread m_thread;
};

} // namespace vpedal
