#pragma once

#include <QByteArray>

// Whether the editor can reach a graphical desktop, asked before Qt is: Qt's
// own answer to a missing display is a fatal message that advises reinstalling.
class DesktopDisplay {
public:
    static constexpr const char* Missing = "lp07-editor needs a graphical desktop: no display found";

    // True when a platform was chosen (QT_QPA_PLATFORM, Qt then speaks for
    // itself), or a Wayland compositor or an X server answers.
    static bool available();

private:
    static bool waylandAnswers(const QByteArray& display);
    static bool xAnswers(const QByteArray& display);
};
