/*
 * Serves text commands over a Unix socket, handing each line to a handler that runs on the
 * server's thread. `start` opens the wake pipe and the listener before it launches that thread;
 * `serve` accepts a client and stays in `serveClient` until the connection ends. Both also wait on
 * the wake pipe, so the byte `stop` writes ends either wait. The byte is never read, so the outer
 * loop still sees it after the inner one has returned.
 */
#include "controlserver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vpedal {

namespace {

    // A stream socket may take only part of the text, so sending goes on from `done`. MSG_NOSIGNAL
    // turns a client that has gone into an error here instead of a SIGPIPE, which by default ends
    // the process.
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

ControlServer::~ControlServer()
{
    stop();
}

bool ControlServer::start(const std::string& path, Handler handler, std::string* error)
{
    sockaddr_un addr {};
    // The path needs room for its ending zero: with Linux's 108-byte sun_path, 107 characters fit.
    if (path.size() >= sizeof addr.sun_path) {
        *error = "control socket path too long: " + path;
        return false;
    }
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) {
        *error = std::string("control socket: ") + std::strerror(errno);
        stop();
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str()); // a socket left by an earlier run
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(m_listener, 4) != 0) {
        *error = "control socket " + path + ": " + std::strerror(errno);
        stop();
        return false;
    }
    // Set only once bind and listen have succeeded, because `stop` removes the file named here and
    // takes an empty path as nothing to remove.
    m_path = path;
    m_handler = std::move(handler);
    m_thread = std::thread([this] { serve(); });
    return true;
}

// Can be called again, as the destructor may do, since everything is reset here. The thread is
// joined before the descriptors it polls are closed, so the handler, which runs on that thread,
// must not call this.
void ControlServer::stop()
{
    if (m_thread.joinable()) {
        (void)!::write(m_wakePipe[1], "x", 1);
        m_thread.join();
    }
    for (int* fd : { &m_listener, &m_wakePipe[0], &m_wakePipe[1] }) {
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
    while (true) {
        pollfd fds[2] = { { m_listener, POLLIN, 0 }, { m_wakePipe[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serveClient(fd);
        ::close(fd);
    }
}

void ControlServer::serveClient(int fd)
{
    std::string buffer;
    char chunk[512];
    while (true) {
        pollfd fds[2] = { { fd, POLLIN, 0 }, { m_wakePipe[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        buffer.append(chunk, size_t(n));
        // A client that never ends its line does not get to grow the buffer forever.
        if (buffer.size() > 65536)
            return;
        size_t eol;
        // One read can hold several lines or part of one: after "stats", a line end and "sta", the
        // first is run and "sta" waits for the next read.
        while ((eol = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, eol);
            buffer.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::string reply;
            const bool ok = m_handler(line, &reply);
            if (!ok)
                reply = "ERROR: " + reply;
            else if (reply.empty())
                reply = "OK";
            if (!sendAll(fd, reply + "\n\n"))
                return;
        }
    }
}

} // namespace vpedal
