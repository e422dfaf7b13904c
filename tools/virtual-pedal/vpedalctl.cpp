// vpedal-ctl <socket> <command...>: sends one control command to a running
// virtual pedal and prints its reply. Exit status 1 when the pedal refused it.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Exit status 2 covers usage, socket and connection failures, which keeps them apart from status
// 1, a reply that arrived and begins with "ERROR:".
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: vpedal-ctl <socket> <command...>\n");
        return 2;
    }
    std::string command;
    for (int i = 2; i < argc; ++i)
        command += (i > 2 ? " " : "") + std::string(argv[i]);
    command += "\n";

    sockaddr_un addr {};
    // A path as long as sun_path is refused too, because strcpy below also writes the terminating
    // NUL.
    if (std::strlen(argv[1]) >= sizeof addr.sun_path) {
        std::fprintf(stderr, "vpedal-ctl: socket path too long\n");
        return 2;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, argv[1]);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("vpedal-ctl: connect");
        return 2;
    }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a fatal SIGPIPE.
    if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) != ssize_t(command.size())) {
        std::perror("vpedal-ctl: send");
        return 2;
    }
    // The reply ends with an empty line.
    std::string reply;
    char chunk[4096];
    // Tests the accumulated reply, since the two newlines may arrive in separate chunks; the size
    // check keeps size() - 2 from wrapping.
    while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\n\n") != 0) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            std::fprintf(stderr, "vpedal-ctl: connection closed before the reply ended\n");
            return 2;
        }
        reply.append(chunk, size_t(n));
    }
    ::close(fd);
    // Drops the empty line: "OK\n\n" prints as "OK\n".
    reply.pop_back();
    std::fputs(reply.c_str(), stdout);
    return reply.rfind("ERROR:", 0) == 0 ? 1 : 0;
}
