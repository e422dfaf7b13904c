#include "irfile/irfileloader.h"

#include "irfile/ampforvxl.h"
#include "irfile/cwavfile.h"
#include "platform/nativepath.h"
#include "platform/regularfile.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string encodingText(const CWavFile& wav)
{
    switch (wav.sampleEncoding()) {
    case CWavFile::SampleEncoding::Unsigned8:
        return "unsigned 8-bit";
    case CWavFile::SampleEncoding::Float32:
        return "float";
    case CWavFile::SampleEncoding::Unsupported:
        // The tag is the header's own, so an extensible format shows as 65534 here, not as its
        // sub-format.
        return "format tag " + std::to_string(wav.formatBlock().format.formatTag);
    default:
        break;
    }
    return "integer";
}

// A WAV file the conversion refuses: its samples, or its rate.
std::string wavRefusal(const CWavFile& wav)
{
    const WAVE_FORMAT format = wav.formatBlock().format;
    if (wav.sampleEncoding() == CWavFile::SampleEncoding::Unsupported)
        return std::to_string(format.channels) + " channels of " + std::to_string(format.bitsPerSample)
            + "-bit " + encodingText(wav)
            + " samples: the pedal takes mono or stereo 8, 16, 24 or 32-bit integer or 32-bit float samples";
    return std::to_string(format.sampleRate) + " Hz: the pedal takes 44100, 48000, 88200 or 96000 Hz";
}

} // namespace

std::string IrFileLoader::fileRefusal(const std::string& localPath)
{
    RegularFile file;
    if (!file.open(NativePath::of(localPath)))
        return file.errorText();
    return "neither a WAV file nor a .Gir container";
}

std::string IrFileLoader::encodingName(const CWavFile& wav)
{
    return encodingText(wav);
}

IrFileLoader::Result IrFileLoader::load(
    const std::string& localPath, unsigned int* dest, std::string* refusal)
{
    if (!dest)
        return Result::Refused;
    std::fill(dest, dest + BufferWords, 0u);
    // The reader is chosen by trying, not by extension: a file the WAV reader
    // refuses may still be a .Gir container.
    CWavFile wav;
    if (wav.OpenIRFile(localPath)) {
        if (wav.GetIRData(dest, WavBlocks))
            return Result::Wav;
        if (refusal)
            *refusal = wavRefusal(wav);
        return Result::WavNotConverted;
    }
    AMPForVXL gir;
    if (gir.openGirFile(localPath, dest))
        return Result::Gir;
    if (refusal)
        *refusal = IrFileLoader::fileRefusal(localPath);
    return Result::Refused;
}
