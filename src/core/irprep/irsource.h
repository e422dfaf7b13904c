// One IR file, read once: what the file holds (its channels as floats at the
// file's rate) and the words the conversion as specified makes of it. The
// preparation, the inspector and an import all start from this.
#pragma once

#include "irprep/irprepoptions.h"

#include <cstdint>
#include <string>
#include <vector>

class CWavFile;
class SampleFile;

struct IrSource {
    enum class Kind {
        Wav, // a WAV file the conversion as specified takes
        WavOtherRate, // readable samples at a rate only --resample hq takes
        WavUnsupported, // a layout or sample format no path reads
        Gir, // a .Gir container
        Refused, // neither a WAV file nor a .Gir container (or not readable)
    };
    enum class Encoding { Unsigned8, Integer, Float, Other };

    Kind kind = Kind::Refused;
    Encoding encoding = Encoding::Other;
    std::uint16_t formatTag = 0;
    int sampleRate = 0; // 0 when the file's is none (0, or past INT_MAX)
    std::uint32_t headerRate = 0; // the rate the file states, whatever it is
    int channels = 0;
    int bitsPerSample = 0;
    std::uint32_t frames = 0;
    // Float samples that are NaN or infinite: in left and right they are
    // silence and full scale, as the conversion as specified takes them, so
    // that every measure is of what the pedal would get.
    std::uint32_t nonFiniteSamples = 0;

    // Full scale 1.0; float data as the file holds it, beyond full scale
    // included. `right` is empty for a mono file, and when not read.
    std::vector<float> left;
    std::vector<float> right;
    // The conversion as specified: IrFileLoader::BufferWords words (2048 from
    // a WAV file, 1024 from a .Gir container, zeros after them). Empty when
    // that conversion refuses the file.
    std::vector<unsigned int> specWords;

    bool hasSamples() const { return kind == Kind::Wav || kind == Kind::WavOtherRate || kind == Kind::Gir; }
    // Samples of the file's IR the pedal keeps: 2048 of a WAV file, 1024 of a .Gir.
    int keptSamples() const;

    // Tries the WAV reader first and then the .Gir reader, as an import does.
    static IrSource load(const std::string& localPath);
    // The same, reading only what a preparation with `options` takes: the
    // right channel of a stereo file is converted only for --channel right or
    // mix (in a long file the samples are most of the time and memory).
    static IrSource load(const std::string& localPath, const IrPrepOptions& options);
    static IrSource fromWav(CWavFile& wav, bool rightChannel = true);
    static IrSource fromGir(const SampleFile& gir);
};
