// One step of `lp07ctl browse`: from the key press to the pedal holding the
// next IR (the file read and inspected, its words kept and the entry written
// pending in the slot record, the 13 packets sent and acknowledged), against
// what the step cannot avoid: reading the file plus the import's transfers at
// 1 ms each on a full-speed wire. The record's confirmation comes after, while
// browse waits for the next key (or with the next step's write), and is shown
// apart. Once as converted, once with --prepare. Run by scripts/bench with the
// pedal's full-speed timing model; prints figures, asserts nothing.
#include "cli/clioutput.h"
#include "cli/commandargs.h"
#include "cli/devicecommands.h"
#include "irfile/irfileloader.h"
#include "irfixtures.h"
#include "record/slotrecord.h"
#include "vpedal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Steps = 8;

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    // The record of these steps stays in the temporary folder.
    qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
    QCoreApplication app(argc, argv);
    if (!vpedal::loaded()) {
        std::fprintf(stderr, "bench_browse: the virtual pedal is not preloaded\n");
        return 1;
    }
    std::vector<QString> files;
    for (int i = 0; i < Steps; ++i) {
        files.push_back(dir.filePath(QStringLiteral("ir%1.wav").arg(i)));
        if (!irfixtures::writeWav(files.back(), i + 1, 4096)) {
            std::fprintf(stderr, "bench_browse: cannot write %s\n", qPrintable(files.back()));
            return 1;
        }
    }

    CliOutput out;
    DeviceCommands device(out);
    CommandArgs args;
    args.command = QStringLiteral("browse");
    if (device.openWithNames(args) != ExitCode::Success)
        return 1;
    SlotRecord record;

    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        std::printf("load average: %s", loadavg.readAll().constData());
    for (const IrPrepOptions& options : { IrPrepOptions(), IrPrepOptions::prepared() }) {
        std::printf("options: %s\n", options.isDefault() ? "(none)" : options.toString().c_str());
        std::printf("%-5s %10s %12s %10s %10s %10s %8s %11s\n", "step", "step ms", "inspect ms", "read ms",
            "transfers", "floor ms", "ratio", "confirm ms");
        std::vector<double> ratios;
        for (int i = 0; i < Steps; ++i) {
            // What the step cannot avoid: the file read as an import reads it.
            QElapsedTimer readClock;
            readClock.start();
            std::vector<unsigned int> words(IrFileLoader::BufferWords);
            IrFileLoader::load(files[std::size_t(i)].toLocal8Bit().toStdString(), words.data());
            const double readMs = readClock.nsecsElapsed() / 1e6;

            const long long before = vpedal::transfers();
            QElapsedTimer clock;
            clock.start();
            SlotRecord::Load load;
            QString summary;
            if (device.readIrFile(files[std::size_t(i)], QStringLiteral("browse"), load, &summary, options)
                != ExitCode::Success)
                return 1;
            const double inspectMs = clock.nsecsElapsed() / 1e6;
            std::optional<SlotRecordEntry> unconfirmed;
            if (device.loadSlot(record, 2, load, false, &unconfirmed) != ExitCode::Success || !unconfirmed)
                return 1;
            const double stepMs = clock.nsecsElapsed() / 1e6;
            const long long count = vpedal::transfers() - before;
            clock.restart();
            if (!record.confirm(*unconfirmed))
                return 1;
            const double confirmMs = clock.nsecsElapsed() / 1e6;
            const double floorMs = readMs + double(count);
            ratios.push_back(stepMs / floorMs);
            std::printf("%-5d %10.2f %12.2f %10.2f %10lld %10.2f %8.3f %11.2f\n", i + 1, stepMs, inspectMs,
                readMs, count, floorMs, ratios.back(), confirmMs);
        }
        std::sort(ratios.begin(), ratios.end());
        std::printf("browse step / (file read + transfers at 1 ms): best %.3f, median %.3f (target <= 1.3)\n",
            ratios.front(), ratios[ratios.size() / 2]);
    }
    device.close();
    std::printf("pedal violations: %s\n", vpedal::command("violations").c_str());
    return 0;
}
