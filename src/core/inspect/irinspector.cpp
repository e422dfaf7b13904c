#include "inspect/irinspector.h"

#include "common/localpath.h"
#include "irfile/irfileloader.h"
#include "irfile/irsampleword.h"
#include "irprep/irpowerbands.h"
#include "irprep/irpreparer.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

std::vector<float> IrInspection::sentSamples() const
{
    std::vector<float> out(words.size());
    for (size_t i = 0; i < words.size(); ++i)
        out[i] = float(irsample::toSigned(words[i])) / 8388608.0f;
    return out;
}

IrInspection IrInspector::inspect(const QString& path, const IrPrepOptions& options)
{
    IrInspection result;
    result.path = path;
    result.options = options;
    const std::string localPath = LocalPath::bytes(path);
    IrSource source = IrSource::load(localPath, options);
    describe(result, source);
    if (source.kind == IrSource::Kind::Refused) {
        result.refusal = QString::fromStdString(IrFileLoader::fileRefusal(localPath));
        return result;
    }
    const PreparedIr prepared = IrPreparer::prepare(source, options);
    result.accepted = prepared.ok;
    if (!prepared.ok) {
        result.refusal = QString::fromStdString(prepared.refusal);
        return result;
    }
    // With options: the conversion as specified beside them (it reads the left channel).
    PreparedIr spec;
    if (!options.isDefault())
        spec = IrPreparer::prepare(source, IrPrepOptions());

    // The channel the words come from. The file's channels are the largest
    // thing an inspection holds: they are moved, not copied.
    std::vector<float> channel;
    if (options.channel == IrPrepOptions::Channel::Mix && source.right.size() == source.left.size()) {
        channel.resize(source.left.size());
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] = (source.left[i] + source.right[i]) * 0.5f;
    } else if (options.channel != IrPrepOptions::Channel::Right) {
        channel = std::move(source.left);
    } else {
        channel = std::move(source.right);
    }

    result.words = prepared.words;
    result.keptSamples = prepared.keptSamples;
    result.keptStartFrame = prepared.startFrame;
    const double available = double(result.frames - std::min(result.frames, prepared.startFrame));
    result.fileSamples
        = int(std::min<double>(prepared.keptSamples, std::ceil(available / prepared.sourceFramesPerSample)));
    result.keptSourceFrames = std::uint32_t(
        std::min<double>(std::ceil(prepared.keptSamples * prepared.sourceFramesPerSample), available));
    result.trimmedMs = prepared.trimmedMs(result.sampleRate);
    result.fadeSamples = prepared.fadeSamples;
    result.gainDb = prepared.gainDb;
    result.gainLimited = prepared.gainLimited;

    const IrInspection::Measures stored = measure(result, prepared, channel);
    result.energyShare = stored.energyShare;
    result.peakAfter = stored.peakAfter;
    result.clippedSamples = stored.clippedSamples;
    result.loudnessDb = stored.loudnessDb;
    double peak = 0.0;
    for (float x : channel)
        if (!std::isnan(x))
            peak = std::max(peak, double(std::fabs(x)));
    result.peakBefore = peak;
    if (peak > 0.0) {
        const double threshold = peak * std::pow(10.0, -OnsetBelowPeakDb / 20.0);
        std::uint32_t onset = 0;
        while (onset < channel.size() && !(std::fabs(channel[onset]) >= threshold))
            ++onset;
        result.leadingSilenceMs = onset * 1000.0 / result.sampleRate;
    } else {
        result.leadingSilenceMs = result.lengthMs();
    }

    if (spec.ok) {
        const std::vector<float>& left
            = options.channel == IrPrepOptions::Channel::Left ? channel : source.left;
        IrInspection asSpecified;
        asSpecified.frames = result.frames;
        asSpecified.keptSourceFrames = std::uint32_t(
            std::min<double>(std::ceil(spec.keptSamples * spec.sourceFramesPerSample), result.frames));
        result.specified = measure(asSpecified, spec, left);
    }
    result.source = std::move(channel);
    return result;
}

void IrInspector::describe(IrInspection& result, const IrSource& source)
{
    switch (source.kind) {
    case IrSource::Kind::Refused:
        return;
    case IrSource::Kind::Gir:
        result.format = IrInspection::Format::Gir;
        break;
    default:
        result.format = IrInspection::Format::Wav;
        break;
    }
    result.sampleRate = source.sampleRate;
    result.headerRate = source.headerRate;
    result.nonFiniteSamples = source.nonFiniteSamples;
    result.bitsPerSample = source.bitsPerSample;
    result.channels = source.channels;
    result.frames = source.frames;
    switch (source.encoding) {
    case IrSource::Encoding::Unsigned8:
        result.encoding = QStringLiteral("unsigned 8-bit");
        break;
    case IrSource::Encoding::Float:
        result.encoding = QStringLiteral("float");
        break;
    case IrSource::Encoding::Integer:
        result.encoding = QStringLiteral("integer");
        break;
    case IrSource::Encoding::Other:
        result.encoding = QStringLiteral("format tag %1").arg(source.formatTag);
        break;
    }
}

// Energy share and clipping are of the file's samples in the span the kept
// samples come from; peak and loudness of the words themselves.
IrInspection::Measures IrInspector::measure(
    const IrInspection& result, const PreparedIr& prepared, const std::vector<float>& channel)
{
    IrInspection::Measures m;
    m.available = true;
    double total = 0.0;
    double kept = 0.0;
    const std::uint32_t end = result.keptStartFrame + result.keptSourceFrames;
    for (std::uint32_t i = 0; i < channel.size(); ++i) {
        const double x = channel[i];
        if (std::isnan(x))
            continue;
        total += x * x;
        if (i >= result.keptStartFrame && i < end) {
            kept += x * x;
            if (prepared.clippedSamples < 0 && std::fabs(x) >= 1.0)
                ++m.clippedSamples;
        }
    }
    if (prepared.clippedSamples >= 0)
        m.clippedSamples = prepared.clippedSamples;
    m.energyShare = total > 0.0 ? kept / total : 0.0;
    std::vector<float> samples(prepared.words.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = float(irsample::toSigned(prepared.words[i])) / 8388608.0f;
        m.peakAfter = std::max(m.peakAfter, double(std::fabs(samples[i])));
    }
    m.loudnessDb = IrPowerBands::loudnessDb(samples.data(), samples.size(), IrPreparer::PedalRate);
    return m;
}
