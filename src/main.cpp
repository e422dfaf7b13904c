#include "mainwindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    int exitCode = 0;
    {
        MainWindow window;
        window.setWindowTitle("LP07 App Mode");
        window.setWindowFlags(Qt::FramelessWindowHint);

        switch (window.UsbConnect()) {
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
            window.PromptNoDevice();
            exitCode = 0;
            break;
        }
    }
    return exitCode;
}
