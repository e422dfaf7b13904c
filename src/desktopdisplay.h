#pragma once

#include <QByteArray>

// Whether the editor can reach a graphical desktop, asked before Qt is: Qt's
// own answer to a missing display is a fatal message that advises reinstalling.
//
// The X connection of the question is held until release(), called once Qt
// has connected: an X server whose only client leaves resets itself, and a
// connection made during that reset is refused (a bare X session that runs
// only the editor, a test server).
struct xcb_connection_t;

class DesktopDisplay {
public:
    static constexpr const char* Missing = "lp07-editor needs a graphical desktop: no display found";

    DesktopDisplay() = default;
    ~DesktopDisplay();
    DesktopDisplay(const DesktopDisplay&) = delete;
    DesktopDisplay& operator=(const DesktopDisplay&) = delete;

    // True when a platform was chosen (QT_QPA_PLATFORM, Qt then speaks for
    // itself), or a Wayland compositor or an X server answers.
    bool available();
    // Lets go of the X connection of the question.
    void release();

private:
    static bool waylandAnswers(const QByteArray& display);
    bool xAnswers(const QByteArray& display);

    xcb_connection_t* m_x = nullptr;
};
