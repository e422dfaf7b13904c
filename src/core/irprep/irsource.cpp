#include "irprep/irsource.h"

#include "common/pedalmodel.h"
#include "irfile/ampforvxl.h"
#include "irfile/cwavfile.h"
#include "irfile/irfileloader.h"
#include "irfile/irsampleword.h"
#include "irfile/samplefile.h"

#include <climits>
#include <cmath>

int IrSource::keptSamples() const
{
    return kind == Kind::Gir ? int(SampleFile::SampleCount) : IrFileLoader::SentWords;
}

IrSource IrSource::load(const std::string& localPath)
{
    IrPrepOptions both;
    both.channel = IrPrepOptions::Channel::Mix;
    return load(localPath, both);
}

IrSource IrSource::load(const std::string& localPath, const IrPrepOptions& options)
{
    CWavFile wav;
    if (wav.OpenIRFile(localPath))
        return fromWav(wav, options.channel != IrPrepOptions::Channel::Left);
    SampleFile gir;
    if (gir.open(localPath, false))
        return fromGir(gir);
    return IrSource();
}

IrSource IrSource::fromWav(CWavFile& wav, bool rightChannel)
{
    IrSource s;
    if (!wav.isOpened())
        return s;
    const WAVE_FORMAT format = wav.formatBlock().format;
    s.formatTag = format.formatTag;
    s.headerRate = format.sampleRate;
    s.sampleRate = format.sampleRate <= std::uint32_t(INT_MAX) ? int(format.sampleRate) : 0;
    s.channels = format.channels;
    s.bitsPerSample = format.bitsPerSample;
    s.frames = wav.frameCount();
    switch (wav.sampleEncoding()) {
    case CWavFile::SampleEncoding::Unsigned8:
        s.encoding = Encoding::Unsigned8;
        break;
    case CWavFile::SampleEncoding::Float32:
        s.encoding = Encoding::Float;
        break;
    case CWavFile::SampleEncoding::Unsupported:
        s.kind = Kind::WavUnsupported;
        return s;
    default:
        s.encoding = Encoding::Integer;
        break;
    }
    s.specWords.assign(IrFileLoader::BufferWords, 0u);
    if (wav.GetIRData(s.specWords.data(), IrFileLoader::WavBlocks)) {
        s.kind = Kind::Wav;
    } else {
        s.specWords.clear();
        s.kind = Kind::WavOtherRate;
    }
    wav.channelSamples(0, s.left);
    if (s.channels == 2 && rightChannel)
        wav.channelSamples(1, s.right);
    if (s.encoding == Encoding::Float) {
        for (std::vector<float>* channel : { &s.left, &s.right }) {
            for (float& x : *channel) {
                if (std::isfinite(x))
                    continue;
                x = std::isnan(x) ? 0.0f : (x > 0 ? 1.0f : -1.0f);
                ++s.nonFiniteSamples;
            }
        }
    }
    // A rate of 0 leaves nothing to resample from.
    if (s.kind == Kind::WavOtherRate && s.sampleRate <= 0)
        s.kind = Kind::WavUnsupported;
    return s;
}

IrSource IrSource::fromGir(const SampleFile& gir)
{
    IrSource s;
    s.kind = Kind::Gir;
    s.encoding = Encoding::Float;
    s.formatTag = 3;
    s.sampleRate = Lp07.irSampleRate;
    s.headerRate = Lp07.irSampleRate;
    s.channels = 1;
    s.bitsPerSample = 32;
    const SampleDataChunk& data = gir.getSampleDataChunk();
    s.frames = data.length / 4;
    s.left.resize(data.loaded / 4);
    for (std::uint32_t i = 0; i < data.loaded / 4; ++i)
        s.left[i] = irsample::leFloat(data.data.get() + std::size_t(i) * 4);
    s.specWords.assign(IrFileLoader::BufferWords, 0u);
    SampleFile copy = gir;
    copy.goGetNewIRData(s.specWords.data());
    return s;
}
