#include "desktopdisplay.h"

#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

DesktopDisplay::~DesktopDisplay()
{
    release();
}

void DesktopDisplay::release()
{
    if (m_x)
        xcb_disconnect(m_x);
    m_x = nullptr;
}

bool DesktopDisplay::available()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return true;
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray x = qgetenv("DISPLAY");
    return (!wayland.isEmpty() && waylandAnswers(wayland)) || (!x.isEmpty() && xAnswers(x));
}

// The compositor's socket: an absolute path, or a name in XDG_RUNTIME_DIR.
bool DesktopDisplay::waylandAnswers(const QByteArray& display)
{
    QByteArray path = display;
    if (!path.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + '/' + display;
    }
    sockaddr_un addr {};
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A full connection, as Qt's xcb platform makes it (authorisation included);
// kept until release().
bool DesktopDisplay::xAnswers(const QByteArray& display)
{
    release();
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    if (connection && xcb_connection_has_error(connection) == 0) {
        m_x = connection;
        return true;
    }
    xcb_disconnect(connection);
    return false;
}
