// Measures the preparation on a folder of real IRs, for the figures in the
// README's "Preparing IRs": loudness spread before and after --normalize and
// the target 95 of 100 reach without clipping, the fade length that keeps
// every 1/6-octave band within 0.5 dB of the hard cut, and how far the linear
// and the high-quality resampling of 48 and 96 kHz copies stray from the
// 44.1 kHz original. Not run by scripts/bench: it needs the IRs.
//
//   lp07-irprep-corpus DIR [FLOOR]  (bands more than FLOOR dB below the
//                                    IR's loudest band left out; DIR/orig/*.wav at 44100 Hz, DIR/48k and
//                                    DIR/96k
//                              holding copies of the same names at those rates)
#include "irfile/irsampleword.h"
#include "irprep/irpowerbands.h"
#include "irprep/irpreparer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double BandLowHz = 80.0;
constexpr double BandHighHz = 10000.0;
constexpr double SixthOctave = 1.0 / 6.0;

std::vector<float> floatsOf(const std::vector<unsigned int>& words, int count)
{
    std::vector<float> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out[std::size_t(i)] = float(irsample::toSigned(words[std::size_t(i)]) / 8388608.0);
    return out;
}

std::vector<double> bands(const std::vector<float>& x)
{
    return IrPowerBands::bandLevelsDb(x.data(), x.size(), 44100, BandLowHz, BandHighHz, SixthOctave);
}

// Bands more than this far below the reference's loudest band are left out:
// there a difference far below hearing moves the level by decibels.
double g_floorDb = 1000;

// Largest difference between two band series, against reference `a`.
double worstBand(const std::vector<double>& a, const std::vector<double>& b)
{
    double top = -INFINITY;
    for (double v : a)
        top = std::max(top, v);
    double worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::isfinite(a[i]) && std::isfinite(b[i]) && a[i] >= top - g_floorDb)
            worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

double peakOf(const std::vector<float>& x)
{
    double p = 0;
    for (float v : x)
        p = std::max(p, double(std::fabs(v)));
    return p;
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[std::size_t(std::lround(q * double(v.size() - 1)))];
}

void printSpread(const char* what, const std::vector<double>& v)
{
    std::printf("%-44s min %7.2f  median %7.2f  max %7.2f  spread %6.2f dB\n", what, percentile(v, 0),
        percentile(v, 0.5), percentile(v, 1), percentile(v, 1) - percentile(v, 0));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s DIR [BAND_FLOOR_DB]\n", argv[0]);
        return 2;
    }
    if (argc == 3)
        g_floorDb = std::atof(argv[2]);
    const std::filesystem::path dir(argv[1]);
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir / "orig"))
        if (e.path().extension() == ".wav")
            files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());

    const IrPrepOptions normalize = [] {
        IrPrepOptions o;
        o.normalize = true;
        return o;
    }();
    const std::vector<int> fades { 4, 8, 16, 32, 64, 96, 128, 192, 256, 384, 512 };
    std::vector<std::vector<double>> fadeWorst(fades.size());
    std::vector<double> before, reachable, after, afterPrepare, linear48, hq48, linear96, hq96;
    int limited = 0, limitedPrepare = 0;

    for (const auto& name : files) {
        const IrSource original = IrSource::load((dir / "orig" / name).string());
        const PreparedIr spec = IrPreparer::prepare(original, IrPrepOptions());
        if (!spec.ok) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), spec.refusal.c_str());
            continue;
        }
        const std::vector<float> kept = floatsOf(spec.words, spec.keptSamples);
        const double loudness = IrPowerBands::loudnessDb(kept.data(), kept.size(), 44100);
        before.push_back(loudness);
        reachable.push_back(loudness - 20 * std::log10(peakOf(kept)));
        const PreparedIr n = IrPreparer::prepare(original, normalize);
        const std::vector<float> nk = floatsOf(n.words, n.keptSamples);
        after.push_back(IrPowerBands::loudnessDb(nk.data(), nk.size(), 44100));
        limited += n.gainLimited;
        const PreparedIr p = IrPreparer::prepare(original, IrPrepOptions::prepared());
        const std::vector<float> pk = floatsOf(p.words, p.keptSamples);
        afterPrepare.push_back(IrPowerBands::loudnessDb(pk.data(), pk.size(), 44100));
        limitedPrepare += p.gainLimited;

        const std::vector<double> hard = bands(kept);
        for (std::size_t f = 0; f < fades.size(); ++f) {
            std::vector<float> faded = kept;
            const int len = fades[f];
            for (int i = 0; i < len; ++i)
                faded[faded.size() - std::size_t(len) + std::size_t(i)]
                    *= float(IrPreparer::fadeGain(i, len));
            fadeWorst[f].push_back(worstBand(hard, bands(faded)));
        }

        // Resampling against the 44.1 kHz original (the 48 kHz original has none).
        if (original.sampleRate != 44100)
            continue;
        IrPrepOptions hq;
        hq.resample = IrPrepOptions::Resample::Hq;
        for (auto [folder, lin, high] :
            { std::tuple { "48k", &linear48, &hq48 }, { "96k", &linear96, &hq96 } }) {
            const IrSource copy = IrSource::load((dir / folder / name).string());
            const PreparedIr a = IrPreparer::prepare(copy, IrPrepOptions());
            const PreparedIr b = IrPreparer::prepare(copy, hq);
            if (!a.ok || !b.ok)
                continue;
            lin->push_back(worstBand(hard, bands(floatsOf(a.words, 2048))));
            high->push_back(worstBand(hard, bands(floatsOf(b.words, 2048))));
        }
    }

    std::printf("IRs: %zu\n\n", before.size());
    std::printf("Loudness (pink noise 80 Hz-8 kHz), dB:\n");
    printSpread("as converted", before);
    printSpread("loudest reachable without clipping", reachable);
    std::vector<double> sorted = reachable;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.size() >= 100)
        std::printf("%-44s %7.2f dB (95 of %zu reach it or more)\n", "5th lowest reachable",
            sorted[sorted.size() - 95], sorted.size());
    std::printf("target %.1f dB:\n", IrPreparer::TargetLoudnessDb);
    printSpread("after --normalize", after);
    std::printf("%-44s %d\n", "  of them held below the target (clipping)", limited);
    printSpread("after --prepare", afterPrepare);
    std::printf("%-44s %d\n", "  of them held below the target (clipping)", limitedPrepare);

    std::printf("\nFade: largest 1/6-octave band change per IR against the hard cut, 80 Hz-10 kHz:\n");
    for (std::size_t f = 0; f < fades.size(); ++f) {
        const auto within
            = std::count_if(fadeWorst[f].begin(), fadeWorst[f].end(), [](double d) { return d <= 0.5; });
        std::printf("  %4d samples (%4.1f ms): median %.2f dB, 95th percentile %.2f dB, max %.2f dB; %ld "
                    "within 0.5 dB\n",
            fades[f], fades[f] * 1000.0 / 44100, percentile(fadeWorst[f], 0.5),
            percentile(fadeWorst[f], 0.95), percentile(fadeWorst[f], 1), long(within));
    }

    std::printf(
        "\nResampled copies against the 44.1 kHz original, largest 1/6-octave band difference per IR,\n"
        "80 Hz-10 kHz (%zu IRs):\n",
        linear48.size());
    auto row = [](const char* what, const std::vector<double>& v) {
        std::printf("  %-28s median %5.2f dB  max %5.2f dB\n", what, percentile(v, 0.5), percentile(v, 1));
    };
    row("48 kHz, linear (spec)", linear48);
    row("48 kHz, libsoxr (hq)", hq48);
    row("96 kHz, linear (spec)", linear96);
    row("96 kHz, libsoxr (hq)", hq96);
    return 0;
}
