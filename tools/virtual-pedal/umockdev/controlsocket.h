// The control socket of the usbfs transport: the libusb facade's line protocol
// (one command per line, answered by its reply lines and an empty line).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class ControlSocket {
public:
    using Handler = std::function<bool(const std::string& command, std::string* reply)>;

    ~ControlSocket();

    // Binds path and serves it on a thread of its own; false with *error on failure.
    bool start(const std::string& path, Handler handler, std::string* error);
    void stop();

private:
    void serve();
    void serveClient(int fd);

    Handler m_handler;
    std::string m_path;
    int m_listener = -1;
    int m_wakePipe[2] = { -1, -1 };
    std::thread m_thread;
};
