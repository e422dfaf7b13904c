// One step of the window's preview: from → (the Next button's click, which
// the key makes) to the pedal holding the next IR and the dialog showing it,
// plot drawn, against what the step cannot avoid: reading the file plus the
// import's transfers at 1 ms each on a full-speed wire. Run by scripts/bench
// on the offscreen platform with the pedal's full-speed timing model; prints
// figures, asserts nothing.
#include "actions/slotchangequeue.h"
#include "irfile/irfileloader.h"
#include "irfixtures.h"
#include "mainwindow.h"
#include "previewdialog.h"
#include "slotactions.h"
#include "vpedal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Steps = 8;

// Runs the event loop until `done` holds, or 20 s have passed.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    // The slot record of these steps stays in the temporary folder.
    qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
    QApplication app(argc, argv);
    if (!vpedal::loaded()) {
        std::fprintf(stderr, "bench_preview: the virtual pedal is not preloaded\n");
        return 1;
    }
    // The folder the preview walks: the first file and one for each step.
    std::vector<QString> files(Steps + 1);
    for (int i = 0; i <= Steps; ++i) {
        files[std::size_t(i)] = dir.filePath(QStringLiteral("ir%1.wav").arg(i));
        if (!irfixtures::writeWav(files[std::size_t(i)], i + 1, 4096))
            return 1;
    }

    MainWindow window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    if (window.UsbConnect() != 2) {
        std::fprintf(stderr, "bench_preview: no pedal in application mode\n");
        return 1;
    }
    window.EnterAppMode();
    window.show();
    auto* field = window.findChild<QLineEdit*>("user2Le");
    if (!waitFor([&] { return !field->text().isEmpty(); }))
        return 1;

    SlotActions* actions = window.slotActions();
    actions->openPreview(2, files.front());
    PreviewDialog* dialog = actions->preview();
    if (!dialog || !waitFor([&] { return dialog->isVisible(); }))
        return 1;
    auto* next = dialog->findChild<QPushButton*>("nextButton");
    auto* onPedal = dialog->findChild<QLabel*>("pedalLabel");

    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        std::printf("load average: %s", loadavg.readAll().constData());
    std::printf(
        "%-5s %10s %10s %10s %10s %8s\n", "step", "step ms", "read ms", "transfers", "floor ms", "ratio");
    std::vector<double> ratios;
    for (int i = 1; i <= Steps; ++i) {
        QElapsedTimer readClock;
        readClock.start();
        std::vector<unsigned int> words(IrFileLoader::BufferWords);
        IrFileLoader::load(files[std::size_t(i)].toLocal8Bit().toStdString(), words.data());
        const double readMs = readClock.nsecsElapsed() / 1e6;

        const QString expected = QStringLiteral("On the pedal now: ir%1").arg(i);
        const long long before = vpedal::transfers();
        QElapsedTimer clock;
        clock.start();
        next->click();
        if (!waitFor([&] { return onPedal->text() == expected && actions->queue()->idle(); })) {
            std::fprintf(stderr, "bench_preview: step %d never reached the pedal\n", i);
            return 1;
        }
        const double stepMs = clock.nsecsElapsed() / 1e6;
        const long long count = vpedal::transfers() - before;
        const double floorMs = readMs + double(count);
        ratios.push_back(stepMs / floorMs);
        std::printf(
            "%-5d %10.2f %10.2f %10lld %10.2f %8.3f\n", i, stepMs, readMs, count, floorMs, ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("preview step / (file read + transfers at 1 ms): best %.3f, median %.3f (target <= 1.3)\n",
        ratios.front(), ratios[ratios.size() / 2]);
    dialog->findChild<QPushButton*>("keepButton")->click();
    std::printf("pedal violations: %s\n", vpedal::command("violations").c_str());
    return 0;
}
