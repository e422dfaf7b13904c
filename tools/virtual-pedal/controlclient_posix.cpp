#include "controlclient.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vpedal {

ControlFn inProcessControl()
{
    static ControlFn fn = reinterpret_cast<ControlFn>(dlsym(RTLD_DEFAULT, "vpedal_control"));
    return fn;
}

bool controlRequest(
    const std::string& path, const std::string& command, std::string* reply, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    reply->clear();
    sockaddr_un addr {};
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return fail("socket path empty or too long");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(std::string("socket: ") + std::strerror(errno));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const std::string line = command + "\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(std::string("connect: ") + std::strerror(code));
    }
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
        const int code = errno;
        ::close(fd);
        return fail(std::string("send: ") + std::strerror(code));
    }
    char chunk[4096];
    bool ok = true;
    // Each answer ends with an empty line.
    while (ok && (reply->size() < 2 || reply->compare(reply->size() - 2, 2, "\n\n") != 0)) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        ok = n > 0;
        if (ok)
            reply->append(chunk, size_t(n));
    }
    ::close(fd);
    if (!ok)
        return fail("connection closed before the reply ended");
    reply->resize(reply->size() - 2);
    return true;
}

} // namespace vpedal
