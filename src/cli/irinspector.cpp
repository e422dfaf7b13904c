#include "cli/irinspector.h"

#include "irfile/cwavfile.h"
#include "irfile/irfileloader.h"
#include "irfile/irsampleword.h"
#include "irfile/samplefile.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

std::vector<float> IrInspection::sentSamples() const
{
    // One float per word, including words past keptSamples. Dividing by 2^23 maps the signed
    // 24-bit range to full scale: 4194304 becomes 0.5, and -8388608 becomes -1.0.
    std::vector<float> out(words.size());
    for (size_t i = 0; i < words.size(); ++i)
        out[i] = float(irsample::toSigned(words[i])) / 8388608.0f;
    return out;
}

IrInspection IrInspector::inspect(const QString& path)
{
    IrInspection result;
    result.path = path;
    std::vector<unsigned int> buffer(IrFileLoader::BufferWords, 0);
    const IrFileLoader::Result loaded = IrFileLoader::load(path.toLocal8Bit().toStdString(), buffer.data());
    result.accepted = IrFileLoader::accepted(loaded);

    switch (loaded) {
    case IrFileLoader::Result::Wav:
    case IrFileLoader::Result::WavNotConverted:
        describeWav(result);
        break;
    case IrFileLoader::Result::Gir:
        describeGir(result);
        break;
    case IrFileLoader::Result::Refused: {
        const QFileInfo info(path);
        if (!info.exists())
            result.refusal = QStringLiteral("no such file");
        else if (!info.isFile() || !info.isReadable())
            result.refusal = QStringLiteral("cannot be read");
        else
            result.refusal = QStringLiteral("neither a WAV file nor a .Gir container");
        return result;
    }
    }
    if (!result.accepted)
        return result;

    buffer.resize(IrFileLoader::SentWords);
    result.words = std::move(buffer);
    measure(result);
    return result;
}

void IrInspector::describeWav(IrInspection& result)
{
    result.format = IrInspection::Format::Wav;
    CWavFile wav;
    if (!wav.OpenIRFile(result.path.toLocal8Bit().toStdString())) {
        // Changed between the two reads.
        result.accepted = false;
        result.refusal = QStringLiteral("cannot be read");
        return;
    }
    const WAVE_FORMAT format = wav.formatBlock().format;
    result.sampleRate = int(format.sampleRate);
    result.bitsPerSample = format.bitsPerSample;
    result.channels = format.channels;
    result.frames = wav.frameCount();
    const CWavFile::SampleEncoding encoding = wav.sampleEncoding();
    switch (encoding) {
    case CWavFile::SampleEncoding::Unsigned8:
        result.encoding = QStringLiteral("unsigned 8-bit");
        break;
    case CWavFile::SampleEncoding::Float32:
        result.encoding = QStringLiteral("float");
        break;
    case CWavFile::SampleEncoding::Unsupported:
        result.encoding = QStringLiteral("format tag %1").arg(format.formatTag);
        break;
    default:
        result.encoding = QStringLiteral("integer");
        break;
    }
    if (!result.accepted) {
        if (encoding == CWavFile::SampleEncoding::Unsupported)
            result.refusal = QStringLiteral("%1 channels of %2-bit %3 samples: the pedal takes mono or stereo "
                                            "8, 16, 24 or 32-bit integer or 32-bit float samples")
                                 .arg(result.channels)
                                 .arg(result.bitsPerSample)
                                 .arg(result.encoding);
        else
            result.refusal = QStringLiteral("%1 Hz: the pedal takes 44100, 48000, 88200 or 96000 Hz")
                                 .arg(result.sampleRate);
        return;
    }
    wav.firstChannel(result.source);
    result.keptSamples = IrFileLoader::SentWords;
    // The conversion interpolates output k at source position k x ratio.
    const double span = std::ceil(IrFileLoader::SentWords * double(CWavFile::resampleRatio(result.sampleRate)));
    result.keptSourceFrames = std::uint32_t(std::min<double>(span, result.frames));
}

void IrInspector::describeGir(IrInspection& result)
{
    result.format = IrInspection::Format::Gir;
    result.encoding = QStringLiteral("float");
    result.sampleRate = IrInspection::PedalRate;
    result.bitsPerSample = 32;
    result.channels = 1;
    SampleFile file;
    if (!file.open(result.path.toLocal8Bit().toStdString(), false)) {
        result.accepted = false;
        result.refusal = QStringLiteral("cannot be read");
        return;
    }
    const SampleDataChunk& data = file.getSampleDataChunk();
    result.frames = data.length / 4;
    result.source.resize(result.frames);
    for (std::uint32_t i = 0; i < result.frames; ++i)
        result.source[i] = irsample::leFloat(data.data.get() + std::size_t(i) * 4);
    result.keptSamples = int(SampleFile::SampleCount);
    result.keptSourceFrames = std::min<std::uint32_t>(result.frames, SampleFile::SampleCount);
}

void IrInspector::measure(IrInspection& result)
{
    double total = 0.0;
    double kept = 0.0;
    double peak = 0.0;
    for (std::uint32_t i = 0; i < result.source.size(); ++i) {
        const double x = result.source[i];
        if (std::isnan(x))
            continue;
        total += x * x;
        peak = std::max(peak, std::fabs(x));
        if (i < result.keptSourceFrames) {
            kept += x * x;
            if (std::fabs(x) >= 1.0)
                ++result.clippedSamples;
        }
    }
    result.peakBefore = peak;
    result.energyShare = total > 0.0 ? kept / total : 0.0;

    double peakAfter = 0.0;
    for (unsigned int word : result.words)
        peakAfter = std::max(peakAfter, std::fabs(double(irsample::toSigned(word))) / 8388608.0);
    result.peakAfter = peakAfter;

    if (peak <= 0.0) {
        result.leadingSilenceMs = result.lengthMs();
        return;
    }
    const double threshold = peak * std::pow(10.0, -OnsetBelowPeakDb / 20.0);
    std::uint32_t onset = 0;
    while (onset < result.source.size() && !(std::fabs(result.source[onset]) >= threshold))
        ++onset;
    result.leadingSilenceMs = onset * 1000.0 / result.sampleRate;
}
