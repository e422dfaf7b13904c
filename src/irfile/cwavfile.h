// Reader of RIFF WAVE impulse responses and their conversion into the pedal's
// IR sample buffer (mono, 44100 Hz, 24-bit words, n x 512 samples).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The records describe the file's bytes as they lie on disk (little-endian,
// packed). The reader never overlays them on the buffer, whose chunks need not
// be aligned; it decodes their fields byte by byte.
struct RIFF_HEADER {
    char riff[4] = { 'R', 'I', 'F', 'F' };
    std::uint32_t riffSize = 0;
    char wave[4] = { 'W', 'A', 'V', 'E' };
};

struct WAVE_FORMAT {
    WAVE_FORMAT();
    std::uint16_t formatTag;
    std::uint16_t channels;
    std::uint32_t sampleRate;
    std::uint32_t byteRate;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
};

struct FMT_BLOCK {
    char id[4] = { 'f', 'm', 't', ' ' };
    std::uint32_t size = 16;
    WAVE_FORMAT format;
};

struct DATA_BLOCK {
    char id[4] = { 'd', 'a', 't', 'a' };
    std::uint32_t size = 0;
    const unsigned char* data = nullptr;
};

struct Wav_Data {
    RIFF_HEADER riff;
    FMT_BLOCK fmt;
    DATA_BLOCK data;
};

static_assert(sizeof(RIFF_HEADER) == 12 && sizeof(WAVE_FORMAT) == 16 && sizeof(FMT_BLOCK) == 24);

class CWavFile {
public:
    enum FormatTag : std::uint16_t { FormatPcm = 1, FormatFloat = 3, FormatExtensible = 0xFFFE };
    // How the opened file's samples are stored, as the conversion reads them
    // (an extensible format resolved to its sub-format).
    enum class SampleEncoding { Unsigned8, Int16, Int24, Int32, Float32, Unsupported };

    CWavFile();
    ~CWavFile();
    CWavFile(const CWavFile&) = delete;
    CWavFile& operator=(const CWavFile&) = delete;

    bool OpenIRFile(std::string path);
    int getFileSize(FILE* file);
    void ReleaseMemory();

    bool GetIRData(unsigned int* dest, unsigned short lengthFactor);
    void ICovertoF(unsigned int* words, int sampleRate);
    void Resample(float* in, int sampleRate);
    void FCovertoI(float* in, unsigned int* dest);
    void FtoI(const unsigned char* samples, unsigned short channels, unsigned int frames, unsigned int* out);

    // Frames kept in memory at most, from the start of the data: far more
    // than the conversion (4480 at 96000 Hz), a resampler or a trim needs,
    // about 95 s at 44100 Hz and 44 s at 96000 Hz. A longer file is read no
    // further, so its size costs neither memory nor time.
    static constexpr std::uint32_t MaxLoadedFrames = 1u << 22;

    bool isOpened() const { return m_opened; }
    // Frames the data chunk holds.
    std::uint32_t frameCount() const { return m_frameCount; }
    // Frames read: frameCount(), or MaxLoadedFrames for a longer file.
    std::uint32_t loadedFrames() const { return m_loadedFrames; }
    // Header of the located format chunk; defaults when nothing is open.
    FMT_BLOCK formatBlock() const;
    // Header of the located data chunk (its data pointer to the loaded frames).
    DATA_BLOCK dataBlock() const;
    SampleEncoding sampleEncoding() const;
    // Every loaded frame's first channel (the one the conversion uses) as floats,
    // full scale 1.0; float data as it is, values beyond full scale included.
    bool firstChannel(std::vector<float>& out) const { return channelSamples(0, out); }
    // The same for channel 0 (left) or 1 (right); false for a channel the file lacks.
    bool channelSamples(unsigned int channel, std::vector<float>& out) const;
    // Source frames per output sample of the conversion; 1 at 44100 Hz.
    static float resampleRatio(int sampleRate);
    // The conversion's linear interpolation: out[k] at source position k x
    // ratio, with the fraction carried in single precision from step to step;
    // samples past inCount read as zero.
    static void interpolate(
        const float* in, unsigned int inCount, float ratio, float* out, unsigned int outCount);

private:
    class Window;
    void releaseFile();
    bool locateChunks(Window& window, std::uint64_t& fmtOffset, std::uint64_t& dataOffset);
    bool readFrames(unsigned int count);
    static unsigned int maxSourceFrames(int sampleRate, unsigned short lengthFactor);

    bool m_opened = false;
    std::unique_ptr<unsigned char[]> m_fileBuffer; // the loaded frames
    std::uint32_t m_fileSize = 0;
    std::uint32_t m_frameCount = 0;
    std::uint32_t m_loadedFrames = 0;
    // The format chunk's first bytes (zeros past the file's end) and the
    // data chunk's header, copied from the file.
    unsigned char m_format[40] = {};
    std::size_t m_formatBytes = 0;
    unsigned char m_dataHeader[8] = {};
    const unsigned char* m_samples = nullptr;
    const unsigned char* m_formatView = nullptr;
    const unsigned char* m_dataView = nullptr;
    unsigned int m_lengthFactor = 0;
    std::unique_ptr<unsigned int[]> m_intBuffer;
    std::unique_ptr<float[]> m_floatBuffer;
    std::unique_ptr<float[]> m_resampled;
    Wav_Data m_wavData;
};
