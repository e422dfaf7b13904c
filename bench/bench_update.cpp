// Data phase of a firmware update on the pedal's full-speed timing model:
// wall time from the start acknowledgement to the last data acknowledgement,
// against the time the wire itself needs for the same transfers (one 64-byte
// interrupt transfer per millisecond). Prints figures; asserts nothing.
#include "common/qzkbaselibusb.h"
#include "common/qzkupdatewritethread.h"
#include "mrcontainerwriter.h"
#include "vpedal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Packets = 256;
constexpr int Runs = 3;

struct Transfers {
    long long out = 0;
    long long in = 0;
};

Transfers pedalTransfers()
{
    return { vpedal::counter("outTransfers"), vpedal::counter("inTransfers") };
}

struct Figures {
    double wallMs = -1;
    double wireMs = 0;
    bool finished = false;
};

Figures runOnce(const QString& path)
{
    Figures f;
    vpedal::command("reset");
    QZKBaseLibusb link;
    link.setDeviceType(DEVICE_HID);
    link.setIsNeedReport(true);
    QZKUpdateWriteThread worker;
    worker.setLibusb(&link);
    if (worker.openUsbConnect(1155, 22275, 200, "LP07") != 1) {
        std::printf("  the pedal is not in its update mode\n");
        return f;
    }
    worker.startReceiveThread();

    // Taken on the worker's thread as the messages are raised: (11, 9) follows the
    // start acknowledgement; (11, 99) comes twice, before the last packet and
    // after its acknowledgement, and the later one ends the data phase.
    Clock::time_point begin, end;
    Transfers before, after;
    std::atomic<int> last { -1 };
    QObject::connect(
        &worker, &QZKUpdateWriteThread::emitUpdateMsg, &worker,
        [&](int type, float value) {
            if (type == QZKUpdateWriteThread::MsgProgress && value == 9.f) {
                before = pedalTransfers();
                begin = Clock::now();
            } else if (type == QZKUpdateWriteThread::MsgProgress && value == 99.f) {
                end = Clock::now();
                after = pedalTransfers();
            }
            last = type;
        },
        Qt::DirectConnection);

    worker.setFilePath(path);
    worker.startThread();
    QElapsedTimer guard;
    guard.start();
    auto done = [&] { return last == 4 || last == 5 || last == 6 || last == 10 || last == 12; };
    while (!done() && guard.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    f.finished = last == QZKUpdateWriteThread::MsgFinished;
    if (end != Clock::time_point()) {
        f.wallMs = std::chrono::duration<double, std::milli>(end - begin).count();
        f.wireMs = double((after.out - before.out) + (after.in - before.in));
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    // The pedal reads its mode when libusb starts and at every reset.
    qputenv("VPEDAL_MODE", "B");
    QCoreApplication app(argc, argv);
    if (!vpedal::loaded()) {
        std::printf("bench_update: needs the virtual pedal preloaded\n");
        return 1;
    }

    // Three branches with the pedal's default codes, 256 packets in all.
    MrContainerWriter w = MrContainerWriter::withDefaults(0);
    const int split[3] = { 86, 85, 85 };
    std::uint16_t first = 0;
    for (int k = 0; k < 3; ++k) {
        w.branches[k].firstPacket = first;
        w.branches[k].data
            = MrContainerWriter::pattern(k + 1, std::size_t(split[k]) * MrContainerWriter::PacketSize);
        first = std::uint16_t(first + split[k]);
    }
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("LP07.mr"));
    if (!w.write(path.toStdString())) {
        std::printf("bench_update: cannot write %s\n", qPrintable(path));
        return 1;
    }

    std::printf("firmware update, data phase of %d packets of 512 bytes (521-byte frames)\n", Packets);
    std::vector<double> ratios;
    for (int r = 1; r <= Runs; ++r) {
        Figures f = runOnce(path);
        if (f.wallMs < 0 || f.wireMs <= 0) {
            std::printf("  run %d: no data phase measured\n", r);
            continue;
        }
        const double ratio = f.wallMs / f.wireMs;
        ratios.push_back(ratio);
        std::printf("  run %d: wall %.1f ms, wire %.0f ms, ratio %.3f, %.2f ms per packet%s\n", r, f.wallMs,
            f.wireMs, ratio, f.wallMs / Packets, f.finished ? "" : " (run did not finish)");
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        std::printf("  median ratio %.3f (target <= 1.05)\n", ratios[ratios.size() / 2]);
    }
    const std::string v = vpedal::command("violations");
    std::printf("  pedal violations: %s\n", v.c_str());
    return 0;
}
