#include "controlserver.h"

#include "platform/filereplace.h"
#include "platform/nativepath.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <filesystem>

namespace vpedal {

struct ControlServer::Native {
    bool winsock = false;
    SOCKET listener = INVALID_SOCKET;
    WSAEVENT stop = WSA_INVALID_EVENT;
};

namespace {

    std::string socketError(const char* what)
    {
        return std::string(what) + ": winsock error " + std::to_string(WSAGetLastError());
    }

    // The socket waits with an event, so it does not block: a full send
    // buffer is waited out here.
    bool sendAll(SOCKET s, const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            const int n = ::send(s, text.data() + done, int(text.size() - done), 0);
            if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
                Sleep(1);
                continue;
            }
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }

    // The port, one line, in the file the channel's path names; written aside
    // and moved into place, so that a client never reads half of it.
    bool writePortFile(const std::string& path, unsigned port, std::string* error)
    {
        const std::string aside = path + ".new";
        std::FILE* f = NativePath::open(aside, "wb");
        if (!f || std::fprintf(f, "%u\n", port) < 0 || std::fclose(f) != 0) {
            *error = "cannot write the control port file " + aside;
            return false;
        }
        std::string why;
        if (!FileReplace::replace(aside, path, &why)) {
            *error = "cannot write the control port file " + path + ": " + why;
            return false;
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
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        *error = "winsock cannot start";
        return false;
    }
    m_native->winsock = true;
    m_native->stop = WSACreateEvent();
    m_native->listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_native->stop == WSA_INVALID_EVENT || m_native->listener == INVALID_SOCKET) {
        *error = socketError("control socket");
        stop();
        return false;
    }
    // Loopback only, at a port of the system's choosing: tests run side by side.
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int length = sizeof addr;
    if (::bind(m_native->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(m_native->listener, 4) != 0
        || ::getsockname(m_native->listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        *error = socketError(("control socket for " + path).c_str());
        stop();
        return false;
    }
    if (!writePortFile(path, ntohs(addr.sin_port), error)) {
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
        WSASetEvent(m_native->stop);
        m_thread.join();
    }
    if (m_native->listener != INVALID_SOCKET)
        ::closesocket(m_native->listener);
    m_native->listener = INVALID_SOCKET;
    if (m_native->stop != WSA_INVALID_EVENT)
        WSACloseEvent(m_native->stop);
    m_native->stop = WSA_INVALID_EVENT;
    if (m_native->winsock)
        WSACleanup();
    m_native->winsock = false;
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove(NativePath::of(m_path), ignored);
    }
    m_path.clear();
}

void ControlServer::serve()
{
    WSAEVENT ready = WSACreateEvent();
    if (ready == WSA_INVALID_EVENT || WSAEventSelect(m_native->listener, ready, FD_ACCEPT) != 0)
        return;
    while (true) {
        const WSAEVENT events[2] = { ready, m_native->stop };
        const DWORD which = WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
        if (which != WSA_WAIT_EVENT_0)
            break;
        WSANETWORKEVENTS happened;
        WSAEnumNetworkEvents(m_native->listener, ready, &happened);
        const SOCKET client = ::accept(m_native->listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        serveClient(std::intptr_t(client));
        ::closesocket(client);
    }
    WSACloseEvent(ready);
}

void ControlServer::serveClient(std::intptr_t connection)
{
    const SOCKET s = SOCKET(connection);
    WSAEVENT ready = WSACreateEvent();
    if (ready == WSA_INVALID_EVENT)
        return;
    // The accepted socket took the listener's event; it gets its own.
    if (WSAEventSelect(s, ready, FD_READ | FD_CLOSE) != 0) {
        WSACloseEvent(ready);
        return;
    }
    std::string buffer;
    char chunk[512];
    bool open = true;
    while (open) {
        const WSAEVENT events[2] = { ready, m_native->stop };
        if (WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE) != WSA_WAIT_EVENT_0)
            break;
        WSANETWORKEVENTS happened;
        WSAEnumNetworkEvents(s, ready, &happened);
        // Everything there is, then wait again.
        while (open) {
            const int n = ::recv(s, chunk, sizeof chunk, 0);
            if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
                break;
            if (n <= 0) {
                open = false;
                break;
            }
            std::string replies;
            if (!consume(buffer, chunk, std::size_t(n), &replies) || !sendAll(s, replies))
                open = false;
        }
    }
    WSAEventSelect(s, nullptr, 0);
    WSACloseEvent(ready);
}

} // namespace vpedal
