#include "irfile/cwavfile.h"

#include "irfile/irsampleword.h"
#include "platform/nativepath.h"
#include "platform/regularfile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

using irsample::le16;
using irsample::le32;

namespace {

// Field offsets from the start of the "fmt " chunk.
constexpr std::uint32_t FmtTag = 8;
constexpr std::uint32_t FmtChannels = 10;
constexpr std::uint32_t FmtSampleRate = 12;
constexpr std::uint32_t FmtByteRate = 16;
constexpr std::uint32_t FmtBlockAlign = 20;
constexpr std::uint32_t FmtBits = 22;
constexpr std::uint32_t FmtExtensionSize = 24;
constexpr std::uint32_t FmtSubFormat = 32;
// The 8-byte chunk header plus the 16 basic format bytes: the least that must be present for the
// fields up to FmtBits to be readable.
constexpr std::uint32_t FmtBlockSize = 24;
constexpr std::uint32_t DataHeaderSize = 8;

// Most source frames any accepted rate reads per 512 output samples (96000 Hz).
constexpr unsigned int WorkFramesPerBlock = 1120;
constexpr unsigned int OutputPerBlock = 512;

float floatFromBits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

WAVE_FORMAT::WAVE_FORMAT()
    : formatTag(1)
    , channels(2)
    , sampleRate(44100)
    , byteRate(44100 * 24 * 2 / 8)
    , blockAlign(24 * 2 / 8)
    , bitsPerSample(24)
{
}

CWavFile::CWavFile() = default;

CWavFile::~CWavFile()
{
    releaseFile();
    ReleaseMemory();
}

void CWavFile::releaseFile()
{
    m_opened = false;
    m_fileBuffer.reset();
    m_fileSize = 0;
    m_frameCount = 0;
    m_loadedFrames = 0;
    m_formatBytes = 0;
    m_samples = nullptr;
    m_formatView = nullptr;
    m_dataView = nullptr;
}

int CWavFile::getFileSize(FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(file);
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return -1;
    // An impulse response is small; anything past INT_MAX is not one.
    if (size < 0 || size > INT_MAX)
        return -1;
    return static_cast<int>(size);
}

void CWavFile::ReleaseMemory()
{
    m_intBuffer.reset();
    m_floatBuffer.reset();
    m_resampled.reset();
}

// The file is read in windows, never whole: a chunk list is walked by its
// headers, and only the format chunk and the first MaxLoadedFrames frames of
// the data are kept.
class CWavFile::Window {
public:
    explicit Window(RegularFile& file)
        : m_file(file)
    {
    }
    // `count` bytes at `pos` (count <= Size), or null when they are not in the file.
    const unsigned char* at(std::uint64_t pos, std::size_t count)
    {
        if (pos + count > m_file.size())
            return nullptr;
        if (!m_filled || pos < m_start || pos + count > m_start + m_length) {
            m_start = pos;
            m_length = std::size_t(std::min<std::uint64_t>(Size, m_file.size() - pos));
            m_filled = m_file.readAt(pos, m_bytes.data(), m_length);
            if (!m_filled)
                return nullptr;
        }
        return m_bytes.data() + (pos - m_start);
    }
    static constexpr std::size_t Size = 1 << 16;

private:
    RegularFile& m_file;
    std::vector<unsigned char> m_bytes = std::vector<unsigned char>(Size);
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
    bool m_filled = false;
};

bool CWavFile::OpenIRFile(std::string path)
{
    releaseFile();

    // A regular file only: opening a FIFO without a writer waits for ever.
    RegularFile file;
    if (!file.open(NativePath::of(path)))
        return false;
    // An impulse response is small; anything past INT_MAX is not one.
    if (file.size() < 32 || file.size() > std::uint64_t(INT_MAX))
        return false;
    m_fileSize = static_cast<std::uint32_t>(file.size());
    Window window(file);

    std::uint64_t fmtOffset = 0;
    std::uint64_t dataOffset = 0;
    if (!locateChunks(window, fmtOffset, dataOffset)) {
        releaseFile();
        return false;
    }
    const unsigned char* head = window.at(0, 12);
    if (!head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        releaseFile();
        return false;
    }

    // Everything used later must lie inside the file: the format fields, the
    // data header and every frame the frame count promises.
    if (fmtOffset + FmtBlockSize > m_fileSize || dataOffset + DataHeaderSize > m_fileSize) {
        releaseFile();
        return false;
    }
    m_formatBytes = std::size_t(std::min<std::uint64_t>(sizeof m_format, m_fileSize - fmtOffset));
    std::memset(m_format, 0, sizeof m_format);
    std::memcpy(m_format, window.at(fmtOffset, m_formatBytes), m_formatBytes);
    std::memcpy(m_dataHeader, window.at(dataOffset, DataHeaderSize), DataHeaderSize);
    m_formatView = m_format;
    m_dataView = m_dataHeader;

    const unsigned int channels = le16(m_formatView + FmtChannels);
    const unsigned int bits = le16(m_formatView + FmtBits);
    if (channels == 0 || bits < 8) {
        releaseFile();
        return false;
    }
    const std::uint64_t blockBytes = std::uint64_t(channels) * (bits / 8);
    const std::uint32_t dataSize = le32(m_dataView + 4);
    const std::uint64_t frames = dataSize / blockBytes;
    if (frames * blockBytes > m_fileSize - dataOffset - DataHeaderSize) {
        releaseFile();
        return false;
    }
    const std::uint64_t loaded = std::min<std::uint64_t>(frames, MaxLoadedFrames);
    m_fileBuffer.reset(new (std::nothrow) unsigned char[std::size_t(loaded * blockBytes) + 1]);
    if (!m_fileBuffer
        || !file.readAt(dataOffset + DataHeaderSize, m_fileBuffer.get(), std::size_t(loaded * blockBytes))) {
        releaseFile();
        return false;
    }
    m_samples = m_fileBuffer.get();
    m_frameCount = static_cast<std::uint32_t>(frames);
    m_loadedFrames = static_cast<std::uint32_t>(loaded);
    m_opened = true;
    return true;
}

bool CWavFile::locateChunks(Window& window, std::uint64_t& fmtOffset, std::uint64_t& dataOffset)
{
    bool haveFormat = false;
    bool haveData = false;

    // Walk the chunk list, so that "data" or "fmt " inside a metadata chunk
    // (LIST/INFO text, bext) is never taken for the real chunk.
    std::uint64_t pos = 12;
    while (pos + 8 <= m_fileSize && !(haveFormat && haveData)) {
        const unsigned char* chunk = window.at(pos, 8);
        if (!chunk)
            return false;
        if (!haveFormat && std::memcmp(chunk, "fmt ", 4) == 0) {
            fmtOffset = pos;
            haveFormat = true;
        } else if (!haveData && std::memcmp(chunk, "data", 4) == 0) {
            dataOffset = pos;
            haveData = true;
        }
        const std::uint32_t size = le32(chunk + 4);
        pos += 8 + std::uint64_t(size) + (size & 1u);
    }
    if (haveFormat && haveData)
        return true;

    // A broken chunk list: fall back to the first occurrence of each id
    // anywhere in the file, which is what a damaged but playable file needs.
    const auto find = [&](const char* id, std::uint64_t& offset) {
        for (std::uint64_t p = 0; p + 4 < m_fileSize; ++p) {
            const unsigned char* here = window.at(p, 4);
            if (!here)
                return false;
            if (std::memcmp(here, id, 4) == 0) {
                offset = p;
                return true;
            }
        }
        return false;
    };
    return find("fmt ", fmtOffset) && find("data", dataOffset);
}

FMT_BLOCK CWavFile::formatBlock() const
{
    FMT_BLOCK block;
    if (!m_opened)
        return block;
    block.size = le32(m_formatView + 4);
    block.format.formatTag = le16(m_formatView + FmtTag);
    block.format.channels = le16(m_formatView + FmtChannels);
    block.format.sampleRate = le32(m_formatView + FmtSampleRate);
    block.format.byteRate = le32(m_formatView + FmtByteRate);
    block.format.blockAlign = le16(m_formatView + FmtBlockAlign);
    block.format.bitsPerSample = le16(m_formatView + FmtBits);
    return block;
}

// size is the header's own value, so it may include an incomplete last frame that frameCount()
// leaves out. data stays valid until the next OpenIRFile or the destructor.
DATA_BLOCK CWavFile::dataBlock() const
{
    DATA_BLOCK block;
    if (!m_opened)
        return block;
    block.size = le32(m_dataView + 4);
    block.data = m_samples;
    return block;
}

// Each limit covers the source positions of 512 outputs per block. At 48000 Hz the last output of
// one block lies at about 511 x 1.088 = 555.97, so 560 frames hold it and its right neighbour. An
// unknown rate gives 0, which GetIRData takes as a refusal.
unsigned int CWavFile::maxSourceFrames(int sampleRate, unsigned short lengthFactor)
{
    switch (sampleRate) {
    case 44100:
        return lengthFactor * 512u;
    case 48000:
        return lengthFactor * 560u;
    case 88200:
        return lengthFactor * 1025u;
    case 96000:
        return lengthFactor * 1120u;
    default:
        return 0;
    }
}

// Rounded ratios, not 48000/44100 and 96000/44100: every IR loaded so far was
// made with them. Given by bit pattern so no compiler rounds them otherwise.
float CWavFile::resampleRatio(int sampleRate)
{
    switch (sampleRate) {
    case 48000:
        return floatFromBits(0x3F8B4396u); // 1.088
    case 88200:
        return 2.0f;
    case 96000:
        return floatFromBits(0x400B53F8u); // 2.177
    default:
        return 1.0f;
    }
}

// dest must hold lengthFactor x 512 words. It is written only after the last check has passed, so
// a return of false leaves it as it was.
bool CWavFile::GetIRData(unsigned int* dest, unsigned short lengthFactor)
{
    if (!m_opened || !dest || lengthFactor == 0)
        return false;
    m_lengthFactor = lengthFactor;
    const unsigned int workCount = lengthFactor * WorkFramesPerBlock;
    const unsigned int outCount = lengthFactor * OutputPerBlock;
    // The trailing () zeroes the buffers, so a file shorter than the output ends in silence
    // instead of stray memory.
    m_intBuffer.reset(new (std::nothrow) unsigned int[workCount]());
    m_floatBuffer.reset(new (std::nothrow) float[workCount]());
    m_resampled.reset(new (std::nothrow) float[outCount]());
    if (!m_intBuffer || !m_floatBuffer || !m_resampled) {
        ReleaseMemory();
        return false;
    }

    const int sampleRate = static_cast<int>(le32(m_formatView + FmtSampleRate));
    const unsigned int maxFrames = maxSourceFrames(sampleRate, lengthFactor);
    if (maxFrames == 0) {
        ReleaseMemory();
        return false;
    }
    // A longer file is cut here: at 44100 Hz with a length factor of 2, only the first 1024 frames
    // are used.
    const unsigned int count = m_frameCount < maxFrames ? m_frameCount : maxFrames;
    if (!readFrames(count)) {
        ReleaseMemory();
        return false;
    }

    if (sampleRate == 44100) {
        // The words are already in the output format and at the output rate, so the trip through
        // float and its rounding is skipped.
        std::memcpy(dest, m_intBuffer.get(), outCount * sizeof(unsigned int));
    } else {
        ICovertoF(m_intBuffer.get(), sampleRate);
        Resample(m_floatBuffer.get(), sampleRate);
        FCovertoI(m_resampled.get(), dest);
    }
    ReleaseMemory();
    return true;
}

CWavFile::SampleEncoding CWavFile::sampleEncoding() const
{
    if (!m_opened)
        return SampleEncoding::Unsupported;
    const unsigned int channels = le16(m_formatView + FmtChannels);
    // Other layouts would leave the buffer silent and still report success.
    if (channels != 1 && channels != 2)
        return SampleEncoding::Unsupported;
    switch (le16(m_formatView + FmtBits)) {
    case 8:
        return SampleEncoding::Unsigned8;
    case 16:
        return SampleEncoding::Int16;
    case 24:
        return SampleEncoding::Int24;
    case 32:
        break;
    default:
        return SampleEncoding::Unsupported;
    }

    unsigned int formatTag = le16(m_formatView + FmtTag);
    if (formatTag == FormatExtensible) {
        // The extension is read relative to the format chunk, which need
        // not follow the RIFF header directly (JUNK or bext may come first).
        if (FmtSubFormat + 2 > m_formatBytes)
            return SampleEncoding::Unsupported;
        if (le16(m_formatView + FmtExtensionSize) != 22)
            return SampleEncoding::Unsupported;
        formatTag = le16(m_formatView + FmtSubFormat);
    }
    if (formatTag == FormatPcm)
        return SampleEncoding::Int32;
    if (formatTag == FormatFloat)
        return SampleEncoding::Float32;
    return SampleEncoding::Unsupported;
}

// Fills the first count words of m_intBuffer from the first channel; the stride steps over a
// second one. The file must be open, and count must stay within both m_frameCount and the buffer.
// Narrow samples are shifted to the top of the 24-bit word, so full scale stays full scale.
bool CWavFile::readFrames(unsigned int count)
{
    const SampleEncoding encoding = sampleEncoding();
    const unsigned int channels = le16(m_formatView + FmtChannels);
    const unsigned int stride = channels * (le16(m_formatView + FmtBits) / 8);
    const unsigned char* s = m_samples;
    unsigned int* out = m_intBuffer.get();
    switch (encoding) {
    // Byte 128 gives 0, byte 255 gives 0x7F0000, and byte 0 wraps to 0x800000, the most negative
    // 24-bit value.
    case SampleEncoding::Unsigned8:
        // 8-bit WAV data is unsigned with 128 as zero.
        for (unsigned int i = 0; i < count; ++i, s += stride)
            out[i] = ((s[0] - 128u) & 0xFFu) << 16;
        return true;
    // The bytes 0x34 0x12, sample 0x1234, become 0x123400.
    case SampleEncoding::Int16:
        for (unsigned int i = 0; i < count; ++i, s += stride)
            out[i] = (unsigned(s[0]) << 8) | (unsigned(s[1]) << 16);
        return true;
    case SampleEncoding::Int24:
        for (unsigned int i = 0; i < count; ++i, s += stride)
            out[i] = unsigned(s[0]) | (unsigned(s[1]) << 8) | (unsigned(s[2]) << 16);
        return true;
    case SampleEncoding::Int32:
        // The pedal keeps 24 bits: the low byte of a 32-bit sample is dropped.
        for (unsigned int i = 0; i < count; ++i, s += stride)
            out[i] = unsigned(s[1]) | (unsigned(s[2]) << 8) | (unsigned(s[3]) << 16);
        return true;
    case SampleEncoding::Float32:
        FtoI(m_samples, static_cast<unsigned short>(channels), count, out);
        return true;
    case SampleEncoding::Unsupported:
        break;
    }
    return false;
}

bool CWavFile::channelSamples(unsigned int channel, std::vector<float>& out) const
{
    out.clear();
    const SampleEncoding encoding = sampleEncoding();
    if (encoding == SampleEncoding::Unsupported)
        return false;
    const unsigned int channels = le16(m_formatView + FmtChannels);
    if (channel >= channels)
        return false;
    const unsigned int bytes = le16(m_formatView + FmtBits) / 8;
    const unsigned int stride = channels * bytes;
    out.resize(m_loadedFrames);
    // One loop per encoding: a long file has millions of frames.
    const auto convert = [&](auto sample) {
        const unsigned char* s = m_samples + std::size_t(channel) * bytes;
        float* o = out.data();
        for (std::uint32_t i = 0; i < m_loadedFrames; ++i, s += stride)
            o[i] = sample(s);
    };
    switch (encoding) {
    case SampleEncoding::Unsigned8:
        convert([](const unsigned char* s) { return float(int(s[0]) - 128) / 128.0f; });
        break;
    case SampleEncoding::Int16:
        convert([](const unsigned char* s) { return float(std::int16_t(le16(s))) / 32768.0f; });
        break;
    case SampleEncoding::Int24:
        convert([](const unsigned char* s) {
            return float(irsample::toSigned(unsigned(s[0]) | (unsigned(s[1]) << 8) | (unsigned(s[2]) << 16)))
                / 8388608.0f;
        });
        break;
    case SampleEncoding::Int32:
        convert([](const unsigned char* s) { return float(double(std::int32_t(le32(s))) / 2147483648.0); });
        break;
    case SampleEncoding::Float32:
        convert([](const unsigned char* s) { return irsample::leFloat(s); });
        break;
    case SampleEncoding::Unsupported:
        break;
    }
    return true;
}

// A channel count other than 1 is taken as stereo; readFrames passes only 1 or 2, as
// sampleEncoding refuses the rest.
void CWavFile::FtoI(
    const unsigned char* samples, unsigned short channels, unsigned int frames, unsigned int* out)
{
    const unsigned int stride = channels == 1 ? 4 : 8;
    for (unsigned int i = 0; i < frames; ++i)
        out[i] = irsample::fromFloat(irsample::leFloat(samples + std::size_t(stride) * i));
}

void CWavFile::ICovertoF(unsigned int* words, int sampleRate)
{
    // The zeroed tail beyond the file's frames is converted too: the
    // interpolation runs on over it.
    const unsigned int count = maxSourceFrames(sampleRate, static_cast<unsigned short>(m_lengthFactor));
    float* out = m_floatBuffer.get();
    for (unsigned int i = 0; i < count; ++i)
        out[i] = static_cast<float>(irsample::toSigned(words[i])) / 8388608.0f;
}

void CWavFile::Resample(float* in, int sampleRate)
{
    // Each step is single precision and the fraction is carried, never
    // recomputed from k * r: the rounding it accumulates is part of the
    // result, which must be the same bit for bit on every build.
    interpolate(in, m_lengthFactor * WorkFramesPerBlock, resampleRatio(sampleRate), m_resampled.get(),
        m_lengthFactor * OutputPerBlock);
}

void CWavFile::interpolate(
    const float* in, unsigned int inCount, float ratio, float* out, unsigned int outCount)
{
    if (outCount == 0)
        return;
    const float step = ratio - 1.0f;
    out[0] = inCount > 0 ? in[0] : 0.0f;
    unsigned int j = 1;
    float a = 0.0f;
    for (unsigned int k = 1; k < outCount; ++k) {
        a = a + step;
        while (a >= 1.0f) {
            a = a - 1.0f;
            ++j;
        }
        // The table's ratios keep j + 1 below the work buffer; the guard
        // makes that a property of this loop, whatever the input's length.
        const float here = j < inCount ? in[j] : 0.0f;
        const float next = j + 1 < inCount ? in[j + 1] : 0.0f;
        out[k] = here + (next - here) * a;
        ++j;
    }
}

void CWavFile::FCovertoI(float* in, unsigned int* dest)
{
    const unsigned int outCount = m_lengthFactor * OutputPerBlock;
    for (unsigned int k = 0; k < outCount; ++k)
        dest[k] = irsample::fromFloat(in[k]);
}
