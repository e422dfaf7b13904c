// From a loaded IR file and the preparation options to the words the pedal
// will store. The default options give the conversion as specified, word for
// word; every other step is opt-in.
#pragma once

#include "common/pedalmodel.h"
#include "irprep/irprepoptions.h"
#include "irprep/irsource.h"

#include <cstdint>
#include <string>
#include <vector>

struct PreparedIr {
    bool ok = false;
    std::string refusal; // why the options cannot apply to the file, when not ok

    // The 2048 words an import sends, 24-bit two's complement each.
    std::vector<unsigned int> words;
    int keptSamples = 0; // words from the file's IR (2048 of a WAV file, 1024 of a .Gir)
    std::uint32_t startFrame = 0; // first file frame kept (trim moves it)
    double sourceFramesPerSample = 1.0; // file frames per kept sample

    int fadeSamples = 0; // samples at the end given the half-cosine fade
    double loudnessDb = 0.0; // before --normalize's gain (-infinity when silent)
    double gainDb = 0.0; // --normalize's gain
    bool gainLimited = false; // the target would have clipped: the gain stops at full scale
    // Kept samples at or beyond full scale before they became words, which
    // the words hold at full scale; -1 for the conversion as specified, which
    // counts none itself.
    int clippedSamples = -1;

    double trimmedMs(int sampleRate) const { return sampleRate > 0 ? startFrame * 1000.0 / sampleRate : 0.0; }
};

class IrPreparer {
public:
    static constexpr int PedalRate = Lp07.irSampleRate;
    // --trim keeps at most this much before the first sample within
    // TrimBelowPeakDb of the peak.
    static constexpr double TrimLeadMs = 0.5;
    static constexpr double TrimBelowPeakDb = 40.0;
    // --fade: half-cosine over the last samples. At 96 samples (2.2 ms) 99
    // of the 100 guitarix and rakarrack IRs keep every 1/6-octave band from
    // 80 Hz to 10 kHz within 0.5 dB of the hard cut; the one left over does
    // not at any length from 16 samples on (README, "Preparing IRs").
    static constexpr int FadeSamples = 96;
    // --normalize: the loudness (IrPowerBands::loudnessDb) every IR is brought
    // to; 95 of those 100 IRs reach it without clipping.
    static constexpr double TargetLoudnessDb = 10.0;

    static PreparedIr prepare(const IrSource& source, const IrPrepOptions& options);

    // The gain of --fade's sample i of n (0 the first faded sample): from
    // just under 1 down to 0 at the last.
    static double fadeGain(int i, int n);

private:
    static bool pickChannel(const IrSource& source, IrPrepOptions::Channel channel, std::vector<float>& out,
        std::string* refusal);
    static std::uint32_t trimStart(const std::vector<float>& samples, int sampleRate);
    static bool toPedalRate(const IrSource& source, const std::vector<float>& samples,
        const IrPrepOptions& options, PreparedIr& result, std::vector<float>& out);
    static void normalize(std::vector<float>& samples, int kept, PreparedIr& result);
};
