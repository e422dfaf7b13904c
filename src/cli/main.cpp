// lp07ctl: the command-line twin of the LP07 editor.
#include "cli/lp07ctl.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

namespace {

QtMessageHandler g_previousHandler = nullptr;

// Qt's GUI start-up looks for a sandbox marker in the runtime folder, and says
// so on stderr when XDG_RUNTIME_DIR is unset (under sudo, cron, a service). The
// drawing needs no runtime folder: that one line is dropped while the
// application object is made, everything else goes on as before.
void dropRuntimeDirNotice(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    g_previousHandler(type, context, message);
}

} // namespace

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
        g_previousHandler = qInstallMessageHandler(dropRuntimeDirNotice);
        app = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(g_previousHandler);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("lp07ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LP07_VERSION));
    return Lp07Ctl().run(arguments);
}
