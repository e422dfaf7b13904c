#include "irprep/irpreparer.h"

#include "irfile/cwavfile.h"
#include "irfile/irfileloader.h"
#include "irfile/irsampleword.h"
#include "irprep/hqresampler.h"
#include "irprep/irpowerbands.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Largest level a 24-bit word holds: the gain of --normalize stops there.
constexpr double FullScale = 8388607.0 / 8388608.0;

// Source frames the conversion as specified reads per 2048 samples.
unsigned int specSourceFrames(int sampleRate)
{
    switch (sampleRate) {
    case 44100:
        return 2048;
    case 48000:
        return 2240;
    case 88200:
        return 4100;
    case 96000:
        return 4480;
    default:
        return 0;
    }
}

std::string refusalOf(const IrSource& source)
{
    switch (source.kind) {
    case IrSource::Kind::WavUnsupported:
        // Samples that read, at a rate that is none.
        if (source.encoding != IrSource::Encoding::Other)
            return std::to_string(source.headerRate)
                + " Hz is not a sample rate: the pedal takes 44100, 48000, 88200 or 96000 Hz";
        return std::to_string(source.channels) + " channels of " + std::to_string(source.bitsPerSample)
            + "-bit samples: the pedal takes mono or stereo 8, 16, 24 or 32-bit integer or 32-bit float "
              "samples";
    case IrSource::Kind::WavOtherRate:
        return std::to_string(source.sampleRate)
            + " Hz: the pedal takes 44100, 48000, 88200 or 96000 Hz (high-quality resampling takes any rate)";
    case IrSource::Kind::Refused:
        return "neither a WAV file nor a .Gir container";
    default:
        return {};
    }
}

} // namespace

double IrPreparer::fadeGain(int i, int n)
{
    return n > 0 ? 0.5 * (1.0 + std::cos(std::numbers::pi * (i + 1) / n)) : 1.0;
}

PreparedIr IrPreparer::prepare(const IrSource& source, const IrPrepOptions& options)
{
    PreparedIr result;
    const bool needsSpec = options.resample == IrPrepOptions::Resample::Spec;
    if (!source.hasSamples() || (needsSpec && source.kind == IrSource::Kind::WavOtherRate)) {
        result.refusal = refusalOf(source);
        return result;
    }
    result.keptSamples = source.keptSamples();
    result.sourceFramesPerSample = source.kind == IrSource::Kind::Gir
        ? 1.0
        : (needsSpec ? double(CWavFile::resampleRatio(source.sampleRate))
                     : double(source.sampleRate) / PedalRate);

    if (options.isDefault()) {
        result.words.assign(source.specWords.begin(), source.specWords.begin() + IrFileLoader::SentWords);
        result.ok = true;
        return result;
    }

    std::vector<float> samples;
    if (!pickChannel(source, options.channel, samples, &result.refusal))
        return result;
    if (options.trim)
        result.startFrame = trimStart(samples, source.sampleRate);

    std::vector<float> kept;
    if (!toPedalRate(source, samples, options, result, kept))
        return result;

    const int n = result.keptSamples;
    if (options.fade) {
        result.fadeSamples = std::min(FadeSamples, n);
        for (int i = 0; i < result.fadeSamples; ++i)
            kept[std::size_t(n - result.fadeSamples + i)] *= float(fadeGain(i, result.fadeSamples));
    }
    result.loudnessDb = IrPowerBands::loudnessDb(kept.data(), std::size_t(n), PedalRate);
    if (options.normalize)
        normalize(kept, n, result);

    result.words.assign(IrFileLoader::SentWords, 0u);
    result.clippedSamples = 0;
    for (int k = 0; k < n; ++k) {
        result.clippedSamples += std::fabs(kept[std::size_t(k)]) >= 1.0f;
        result.words[std::size_t(k)] = irsample::fromFloat(kept[std::size_t(k)]);
    }
    result.ok = true;
    return result;
}

bool IrPreparer::pickChannel(
    const IrSource& source, IrPrepOptions::Channel channel, std::vector<float>& out, std::string* refusal)
{
    const bool stereo = source.channels == 2 && source.right.size() == source.left.size();
    // A mix of one channel would be that channel, reported as something else.
    if (channel != IrPrepOptions::Channel::Left && !stereo) {
        const bool right = channel == IrPrepOptions::Channel::Right;
        const std::string what
            = right ? "there is no right channel to take" : "there are no two channels to mix";
        *refusal = (source.kind == IrSource::Kind::Gir ? "a .Gir container holds one channel: "
                                                       : "the file is mono: ")
            + what;
        return false;
    }
    if (channel == IrPrepOptions::Channel::Right)
        out = source.right;
    else
        out = source.left;
    if (channel == IrPrepOptions::Channel::Mix) {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = (out[i] + source.right[i]) * 0.5f;
    }
    // As the conversion does: NaN is silence and infinity full scale. The
    // filters below would spread either over the whole IR.
    for (float& x : out) {
        if (std::isnan(x))
            x = 0.0f;
        else if (std::isinf(x))
            x = x > 0 ? 1.0f : -1.0f;
    }
    return true;
}

std::uint32_t IrPreparer::trimStart(const std::vector<float>& samples, int sampleRate)
{
    float peak = 0.0f;
    for (float x : samples)
        peak = std::max(peak, std::fabs(x));
    if (!(peak > 0.0f))
        return 0;
    const float threshold = float(peak * std::pow(10.0, -TrimBelowPeakDb / 20.0));
    std::size_t onset = 0;
    while (onset < samples.size() && std::fabs(samples[onset]) < threshold)
        ++onset;
    const std::size_t lead = std::size_t(std::floor(TrimLeadMs / 1000.0 * sampleRate));
    return std::uint32_t(onset - std::min(onset, lead));
}

bool IrPreparer::toPedalRate(const IrSource& source, const std::vector<float>& samples,
    const IrPrepOptions& options, PreparedIr& result, std::vector<float>& out)
{
    const std::size_t start = std::min<std::size_t>(result.startFrame, samples.size());
    const std::size_t available = samples.size() - start;
    const std::size_t n = std::size_t(result.keptSamples);
    out.assign(n, 0.0f);
    // A .Gir container and a 44100 Hz file are at the pedal's rate already.
    if (source.kind == IrSource::Kind::Gir || source.sampleRate == PedalRate) {
        std::copy_n(samples.begin() + std::ptrdiff_t(start), std::min(n, available), out.begin());
        return true;
    }
    if (options.resample == IrPrepOptions::Resample::Hq)
        return HqResampler::toPedalRate(samples, start, source.sampleRate, n, out, &result.refusal);
    const unsigned int frames = std::min<std::size_t>(specSourceFrames(source.sampleRate), available);
    CWavFile::interpolate(
        samples.data() + start, frames, CWavFile::resampleRatio(source.sampleRate), out.data(), unsigned(n));
    return true;
}

void IrPreparer::normalize(std::vector<float>& samples, int kept, PreparedIr& result)
{
    if (!std::isfinite(result.loudnessDb))
        return; // silence stays silence
    double peak = 0.0;
    for (int k = 0; k < kept; ++k)
        peak = std::max(peak, double(std::fabs(samples[std::size_t(k)])));
    double gain = TargetLoudnessDb - result.loudnessDb;
    const double ceiling = 20.0 * std::log10(FullScale / peak);
    if (gain > ceiling) {
        gain = ceiling;
        result.gainLimited = true;
    }
    result.gainDb = gain;
    const double factor = std::pow(10.0, gain / 20.0);
    for (int k = 0; k < kept; ++k)
        samples[std::size_t(k)] = float(samples[std::size_t(k)] * factor);
}
