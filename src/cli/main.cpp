// lp07ctl: the command-line twin of the LP07 editor.
#include "cli/lp07ctl.h"
#include "common/localpath.h"
#include "platform/consoletext.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#endif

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

// An inspection of a long file holds buffers of megabytes one after another
// (the file, its channel, the picture), and the first touch of each fresh
// page costs more than the work done on it. The heap keeps what is freed, so
// that the picture reuses the file's pages, and its first 32 MiB are advised
// for huge pages, which the kernel hands out 2 MiB at a time where it offers
// them on request. Sanitizer builds bring allocators of their own.
void prepareHeap()
{
#if defined(__GLIBC__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__)                               \
    && !defined(__SANITIZE_THREAD__)
    constexpr std::size_t Reserve = std::size_t(32) << 20;
    constexpr std::uintptr_t HugePage = std::uintptr_t(2) << 20;
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    // Grown once and freed at once: the block joins the heap's free top,
    // from which the buffers are then cut.
    void* block = std::malloc(Reserve);
    if (!block)
        return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(block) + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + Reserve) & ~(HugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::free(block);
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    prepareHeap();
#ifdef SIGPIPE
    // A reader that goes away must not end an upload half-way: output to a
    // closed pipe fails with EPIPE instead, and CliOutput stops printing.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    ConsoleText::prepare();
    QStringList arguments;
#ifdef Q_OS_WIN
    // Letters outside the local code page survive only in the wide command line.
    for (const std::string& argument : ConsoleText::arguments(argc, argv))
        arguments << QString::fromStdString(argument);
#else
    for (int i = 0; i < argc; ++i)
        // A file name that is not UTF-8 keeps its bytes: the file still opens.
        arguments << LocalPath::fromBytes(argv[i]);
#endif

    std::unique_ptr<QCoreApplication> app;
    if (Lp07Ctl::needsGui(arguments)) {
        // Drawing text needs a GUI application; nothing is ever shown, so no
        // display is needed either. Windows always has its desktop, and its
        // fonts come only through the windows platform (the offscreen one
        // would need a font folder and a plug-in of its own).
#ifndef Q_OS_WIN
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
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
