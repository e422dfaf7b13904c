#include "controlserver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vpedal {

struct ControlServer::Native {
    int listener = -1;
    int wakePipe[2] = { -1, -1 };
};

namespace {

    // Waits until `fd` can be read; false once the server is told to stop
    // (or the wait itself fails).
    bool readableBeforeStop(int fd, int wakeFd)
    {
        while (true) {
            pollfd fds[2] = { { fd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
            if (::poll(fds, 2, -1) >= 0)
                return !fds[1].revents;
            if (errno != EINTR)
                return false;
        }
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

} // namespace

ControlServer::ControlServer()
    : m_native(std::make_unique<Native>())
{
}

ControlServer::~ControlServer()
{
    stop();
}

bool ControlServer::start(const std::string& path, Handler handler, std::string* error)
{
    sockaddr_un addr {};
    if (path.size() >= sizeof addr.sun_path) {
        *error = "control socket path too long: " + path;
        return false;
    }
    if (::pipe2(m_native->wakePipe, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    m_native->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_native->listener < 0) {
        *error = std::string("control socket: ") + std::strerror(errno);
        stop();
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str()); // a socket left by an earlier run
    if (::bind(m_native->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(m_native->listener, 4) != 0) {
        *error = "control socket " + path + ": " + std::strerror(errno);
        stop();
        return false;
    }
    m_path = path;
    m_handler = std::move(handler);
    m_thread = std::thread([this] { serve(); });
    return true;
}

void ControlServer::stop()
{
    if (m_thread.joinable()) {
        (void)!::write(m_native->wakePipe[1], "x", 1);
        m_thread.join();
    }
    for (int* fd : { &m_native->listener, &m_native->wakePipe[0], &m_native->wakePipe[1] }) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    m_path.clear();
}

void ControlServer::serve()
{
    while (readableBeforeStop(m_native->listener, m_native->wakePipe[0])) {
        int fd = ::accept4(m_native->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serveClient(fd);
        ::close(fd);
    }
}

void ControlServer::serveClient(std::intptr_t connection)
{
    const int fd = int(connection);
    std::string buffer;
    char chunk[512];
    while (readableBeforeStop(fd, m_native->wakePipe[0])) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        std::string replies;
        if (!consume(buffer, chunk, size_t(n), &replies) || !sendAll(fd, replies))
            return;
    }
}

} // namespace vpedal
