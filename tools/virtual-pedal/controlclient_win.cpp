#include "controlclient.h"

#include "platform/nativepath.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>

namespace vpedal {

ControlFn inProcessControl()
{
    // The pedal is the libusb the program loaded. A program that links no
    // libusb loads it here, as a preload would be on Linux: found first along
    // the search path, it is the pedal; the real library has no
    // vpedal_control and is let go again.
    static ControlFn fn = [] {
        HMODULE library = GetModuleHandleW(L"libusb-1.0.dll");
        const bool loadedHere = !library;
        if (loadedHere)
            library = LoadLibraryW(L"libusb-1.0.dll");
        if (!library)
            return ControlFn(nullptr);
        // GetProcAddress gives a FARPROC.
        auto control
            = reinterpret_cast<ControlFn>(reinterpret_cast<void*>(GetProcAddress(library, "vpedal_control")));
        if (!control && loadedHere)
            FreeLibrary(library);
        return control;
    }();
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
    // The channel's path holds the loopback port the pedal listens on.
    unsigned port = 0;
    std::FILE* f = path.empty() ? nullptr : NativePath::open(path, "rb");
    if (!f)
        return fail("no control port file " + path);
    const bool read = std::fscanf(f, "%u", &port) == 1 && port > 0 && port < 65536;
    std::fclose(f);
    if (!read)
        return fail("no port in " + path);

    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return fail("winsock cannot start");
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(u_short(port));
    const std::string line = command + "\n";
    bool ok = s != INVALID_SOCKET && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::send(s, line.data(), int(line.size()), 0) == int(line.size());
    const std::string why
        = ok ? std::string() : "connect: winsock error " + std::to_string(WSAGetLastError());
    char chunk[4096];
    // Each answer ends with an empty line.
    bool whole = ok;
    while (whole && (reply->size() < 2 || reply->compare(reply->size() - 2, 2, "\n\n") != 0)) {
        const int n = ::recv(s, chunk, sizeof chunk, 0);
        whole = n > 0;
        if (whole)
            reply->append(chunk, std::size_t(n));
    }
    if (s != INVALID_SOCKET)
        ::closesocket(s);
    WSACleanup();
    if (!ok)
        return fail(why);
    if (!whole)
        return fail("connection closed before the reply ended");
    reply->resize(reply->size() - 2);
    return true;
}

} // namespace vpedal
