// Imports one WAV file into the virtual pedal and compares the import's wall
// time with the time its transfers need on a full-speed USB wire (one 64-byte
// interrupt transfer per millisecond). Run by scripts/bench with the pedal's
// full-speed timing model; prints figures, asserts nothing.
#include "common/qzkbaselibusb.h"
#include "irfixtures.h"
#include "usb/qusbwritethread.h"
#include "vpedal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int Runs = 5;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!vpedal::loaded()) {
        std::fprintf(stderr, "bench_import: the virtual pedal is not preloaded\n");
        return 1;
    }
    const std::string timing = QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command("stats")))
                                   .object()
                                   .value("timing")
                                   .toString()
                                   .toStdString();
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.wav");
    if (!dir.isValid() || !irfixtures::writeWav(path, 1, 4096)) {
        std::fprintf(stderr, "bench_import: cannot write %s\n", qPrintable(path));
        return 1;
    }

    QZKBaseLibusb link;
    link.setDeviceType(DEVICE_HID);
    QUsbWriteThread worker;
    worker.setLibusb(&link);
    if (worker.openUsbConnect(1155, 22275, 200, "LP07") != 2) {
        std::fprintf(stderr, "bench_import: no pedal in application mode\n");
        return 1;
    }
    worker.startReceiveThread();

    QElapsedTimer clock;
    std::atomic<qint64> doneAt { -1 };
    std::atomic<int> endKind { -1 };
    // Taken on the worker thread as the final report is emitted, so the
    // event loop's latency does not count.
    QObject::connect(
        &worker, &QUsbWriteThread::emitImportIrProgress, &worker,
        [&](int, QString, int kind) {
            if (kind == QUsbWriteThread::MSG_IMPORT_PROGRESS)
                return;
            doneAt = clock.nsecsElapsed();
            endKind = kind;
        },
        Qt::DirectConnection);

    std::printf("timing model: %s\n", timing.c_str());
    std::printf("%-4s %12s %10s %14s %8s\n", "run", "wall ms", "transfers", "wire ms", "ratio");
    std::vector<double> ratios;
    for (int run = 1; run <= Runs; ++run) {
        QList<QString> paths { path };
        doneAt = -1;
        endKind = -1;
        const long long before = vpedal::transfers();
        clock.start();
        worker.startImportIrData(0, paths);
        while (doneAt < 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double wallMs = doneAt / 1e6;
        // The last acknowledgement is counted once the pedal has delivered it.
        const long long count = vpedal::transfers() - before;
        const double wireMs = double(count);
        const double ratio = wallMs / wireMs;
        ratios.push_back(ratio);
        std::printf("%-4d %12.2f %10lld %14.2f %8.3f%s\n", run, wallMs, count, wireMs, ratio,
            endKind == QUsbWriteThread::MSG_IMPORT_DONE ? "" : "  (run did not complete)");
    }
    std::sort(ratios.begin(), ratios.end());
    // The machine may be shared: the best run shows what the program itself costs.
    std::printf("ratio wall/wire: best %.3f, median %.3f (target <= 1.05)\n", ratios.front(),
        ratios[ratios.size() / 2]);
    const std::string violations = vpedal::command("violations");
    std::printf("pedal violations: %s\n", violations.c_str());
    worker.closeUsbConnect();
    return 0;
}
