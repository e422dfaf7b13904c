/*
 * Checks for a desktop, probes the pedal and lets the link result choose the main window, the
 * firmware updater or a plain exit.
 */
#include "desktopdisplay.h"
#include "mainwindow.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    // This must precede QApplication, whose constructor aborts the process when no display can be
    // reached.
    DesktopDisplay desktop;
    if (!desktop.available()) {
        std::fprintf(stderr, "%s\n", DesktopDisplay::Missing);
        return 1;
    }
    QApplication app(argc, argv);
    desktop.release();
    int exitCode = 0;
    {
        // The inner block destroys the window, and the session it owns, while app still exists.
        MainWindow window;
        window.setWindowTitle("LP07 App Mode");
        window.setWindowFlags(Qt::FramelessWindowHint);

        int linkResult = window.UsbConnect();
        if (linkResult == 0)
            linkResult = window.PromptNoDevice();
        switch (linkResult) {
        case 2:
            window.EnterAppMode();
            window.show();
            exitCode = app.exec();
            break;
        case 1:
            window.EnterFirewareUpdateMode();
            exitCode = app.exec();
            break;
        default:
            exitCode = 0;
            break;
        }
    }
    return exitCode;
}
