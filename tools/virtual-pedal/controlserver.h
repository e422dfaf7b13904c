// The control socket: a Unix stream socket on which each line is one control
// command, answered by its reply lines and an empty line ("OK" when there is
// nothing to report, "ERROR: reason" for a refused command). Connections are
// served one at a time, on a thread of the server's own.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace vpedal {

class ControlServer {
public:
    // Runs one command; false for a refused one, with the reason in the reply.
    using Handler = std::function<bool(const std::string& command, std::string* reply)>;

    ControlServer() = default;
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Binds path (a stale socket file is replaced) and starts serving; false
    // with *error on failure.
    bool start(const std::string& path, Handler handler, std::string* error);
    // Ends the serving thread and removes the socket file.
    void stop();
    const std::string& path() const { return m_path; }

private:
    void serve();
    void serveClient(int fd);

    Handler m_handler;
    std::string m_path;
    int m_listener = -1;
    int m_wakePipe[2] = { -1, -1 };
    std::thread m_thread;
};

} // namespace vpedal
