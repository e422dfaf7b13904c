#include "controlserver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vpedal {

namespace {

    std::string g_path;

    void removeSocket()
    {
        ::unlink(g_path.c_str());
    }

    bool sendAll(int fd, const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    void serveClient(int fd, const ControlServer::Handler& handler)
    {
        std::string buffer;
        char chunk[512];
        while (true) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            buffer.append(chunk, size_t(n));
            // A client that never ends its line does not get to grow the buffer forever.
            if (buffer.size() > 65536)
                break;
            size_t eol;
            while ((eol = buffer.find('\n')) != std::string::npos) {
                std::string line = buffer.substr(0, eol);
                buffer.erase(0, eol + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                std::string reply;
                bool ok = handler(line, &reply);
                if (!ok)
                    reply = "ERROR: " + reply;
                else if (reply.empty())
                    reply = "OK";
                if (!sendAll(fd, reply + "\n\n"))
                    return;
            }
        }
    }

    void serve(int listener, ControlServer::Handler handler)
    {
        while (true) {
            int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            serveClient(fd, handler);
            ::close(fd);
        }
    }

} // namespace

bool ControlServer::start(const std::string& path, Handler handler, std::string* error)
{
    sockaddr_un addr {};
    if (path.size() >= sizeof addr.sun_path) {
        *error = "control socket path too long: " + path;
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("control socket: ") + std::strerror(errno);
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str()); // a socket left by an earlier run
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        *error = "control socket " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    g_path = path;
    std::atexit(removeSocket);
    // Serves until the process ends; it holds nothing that needs tearing down.
    std::thread(serve, fd, std::move(handler)).detach();
    return true;
}

} // namespace vpedal
