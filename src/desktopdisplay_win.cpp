#include "desktopdisplay.h"

// Windows always gives a program its desktop: there is no display server to
// look for (X and Wayland are asked only where they are the desktop).
DesktopDisplay::~DesktopDisplay() = default;

void DesktopDisplay::release() { }

bool DesktopDisplay::available()
{
    return true;
}
