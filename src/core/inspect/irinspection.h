// What lp07ctl's inspector found in one IR file: the file as it is, and the
// samples an import would send to the pedal.
#pragma once

#include "common/pedalmodel.h"
#include "irprep/irprepoptions.h"

#include <QString>

#include <cstdint>
#include <vector>

struct IrInspection {
    enum class Format { Unknown, Wav, Gir };

    static constexpr int PedalRate = Lp07.irSampleRate;

    QString path;
    Format format = Format::Unknown;
    QString encoding; // "integer", "float" or "unsigned 8-bit"
    int sampleRate = 0; // 0 when the file's is none (0, or past INT_MAX)
    std::uint32_t headerRate = 0; // the rate the file states, whatever it is
    int bitsPerSample = 0;
    int channels = 0;
    std::uint32_t frames = 0;
    std::uint32_t nonFiniteSamples = 0; // as IrSource's

    bool accepted = false;
    QString refusal; // why the pedal cannot take the file, when not accepted

    IrPrepOptions options; // the preparation asked for; the defaults: the conversion as specified

    // The channel the words come from (the left one unless --channel says
    // otherwise), full scale 1.0.
    std::vector<float> source;
    // The 2048 words an import sends, 24-bit two's complement each.
    std::vector<unsigned int> words;
    int keptSamples = 0; // samples of the file's IR among the words sent
    int fileSamples = 0; // of those, the ones the file reaches (the rest is silence)
    std::uint32_t keptStartFrame = 0; // first file frame kept (--trim moves it)
    std::uint32_t keptSourceFrames = 0; // file frames those samples span, from keptStartFrame

    double energyShare = 0.0; // share of the file's energy in the kept span, 0..1
    double peakBefore = 0.0; // linear, full scale 1.0
    double peakAfter = 0.0;
    int clippedSamples = 0;
    double leadingSilenceMs = 0.0; // in the file
    double loudnessDb = 0.0; // of the words sent: gain for pink noise, 80 Hz-8 kHz

    // With options other than the defaults: the same measures of the
    // conversion as specified (when it takes the file), and what each step did.
    struct Measures {
        bool available = false;
        double energyShare = 0.0;
        double peakAfter = 0.0;
        int clippedSamples = 0;
        double loudnessDb = 0.0;
    };
    Measures specified;
    double trimmedMs = 0.0;
    int fadeSamples = 0;
    double gainDb = 0.0;
    bool gainLimited = false;

    double lengthMs() const { return sampleRate > 0 ? frames * 1000.0 / sampleRate : 0.0; }
    double keptMs() const { return keptSamples * 1000.0 / PedalRate; }
    // The sent words as floats, full scale 1.0.
    std::vector<float> sentSamples() const;
};
