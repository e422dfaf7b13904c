// lp07ctl: the command-line twin of the LP07 editor.
#include "cli/lp07ctl.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    std::unique_ptr<QCoreApplication> app;
    if (Lp07Ctl::needsGui(arguments)) {
        // Drawing text needs a GUI application; nothing is ever shown, so no
        // display is needed either.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("lp07ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LP07_VERSION));
    return Lp07Ctl().run(arguments);
}
