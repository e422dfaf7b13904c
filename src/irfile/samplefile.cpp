#include "irfile/samplefile.h"

#include "irfile/irsampleword.h"
#include "platform/nativepath.h"
#include "platform/regularfile.h"

#include <algorithm>
#include <cstring>
#include <new>

using irsample::le16;
using irsample::le32;

namespace {

constexpr std::int64_t HeaderLength = 12;
constexpr std::int64_t InfoDataOffset = 20;
constexpr std::int64_t InfoDataLength = 20;

// The file read in order, from where the last read ended.
struct Reader {
    RegularFile file;
    std::uint64_t at = 0;
    bool read(void* dest, std::int64_t count)
    {
        if (!file.readAt(at, dest, std::size_t(count)))
            return false;
        at += std::uint64_t(count);
        return true;
    }
};

} // namespace

bool SampleFile::open(std::string path, bool /*unused*/)
{
    // A regular file only: a FIFO without a writer would block for ever.
    Reader in;
    if (!in.file.open(NativePath::of(path)))
        return false;
    // No trace on stdout: lp07ctl's results (and JSON documents) go there.

    unsigned char header[12];
    unsigned char infoHeader[8];
    if (!in.read(header, sizeof header) || !in.read(infoHeader, sizeof infoHeader))
        return false;
    std::memcpy(m_file.header.tag, header, 8);
    m_file.header.restLength = le32(header + 8);
    std::memcpy(m_file.info.id, infoHeader, 4);
    m_file.info.size = le32(infoHeader + 4);

    // The tag is a zero-terminated string in an 8-byte field.
    if (std::memcmp(m_file.header.tag, "talvoge", 8) != 0
        && std::memcmp(m_file.header.tag, "talvost", 8) != 0)
        return false;

    const std::int64_t fileSize = std::int64_t(in.file.size());
    if (fileSize < 0 || fileSize != std::int64_t(m_file.header.restLength) + HeaderLength)
        return false;
    in.at = InfoDataOffset;

    if (std::memcmp(m_file.info.id, "info", 4) != 0)
        return false;

    unsigned char infoData[InfoDataLength];
    if (!in.read(infoData, InfoDataLength))
        return false;
    SampleInfoData& info = m_file.info.info;
    info.field0 = le16(infoData);
    info.field1 = le32(infoData + 4);
    info.field2 = le32(infoData + 8);
    std::memcpy(info.field3, infoData + 12, 4);
    info.payloadLength = le32(infoData + 16);

    // Lengths come from the file: one that reaches past its end is refused
    // before anything is allocated for it.
    std::int64_t consumed = InfoDataOffset + InfoDataLength;
    if (std::int64_t(info.payloadLength) > fileSize - consumed)
        return false;
    info.payloadLoaded = std::min(info.payloadLength, MaxLoadedPayload);
    info.payload.reset(new (std::nothrow) unsigned char[info.payloadLoaded + 1]);
    if (!info.payload || !in.read(info.payload.get(), info.payloadLoaded))
        return false;
    consumed += info.payloadLength;
    in.at = std::uint64_t(consumed);

    unsigned char dataHeader[8];
    if (!in.read(dataHeader, sizeof dataHeader))
        return false;
    consumed += sizeof dataHeader;
    std::memcpy(m_file.data.id, dataHeader, 4);
    m_file.data.length = le32(dataHeader + 4);
    if (std::memcmp(m_file.data.id, "data", 4) != 0)
        return false;

    if (std::int64_t(m_file.data.length) > fileSize - consumed)
        return false;
    m_file.data.loaded = std::min(m_file.data.length, MaxLoadedData);
    m_file.data.data.reset(new (std::nothrow) unsigned char[m_file.data.loaded + 1]);
    if (!m_file.data.data || !in.read(m_file.data.data.get(), m_file.data.loaded))
        return false;
    return true;
}

void SampleFile::goGetNewIRData(unsigned int* dest)
{
    IntCovertoFloat(dest);
}

void SampleFile::IntCovertoFloat(unsigned int* dest)
{
    // Only the first 1024 floats fit the IR; a shorter chunk is padded with
    // silence, a longer one is cut.
    std::uint32_t bits[SampleCount] = {};
    const std::uint32_t length = m_file.data.length < SampleCount * 4 ? m_file.data.length : SampleCount * 4;
    const unsigned char* data = m_file.data.data.get();
    // Built byte by byte, so the host's byte order does not matter: 00 00 80 3F becomes
    // 0x3F800000, which is 1.0 and ends up as the word 0x7FFFF7. A last float cut short keeps
    // zeros in its missing high bytes.
    for (std::uint32_t i = 0; i < length; ++i)
        bits[i / 4] |= std::uint32_t(data[i]) << (8 * (i % 4));
    float samples[SampleCount];
    std::memcpy(samples, bits, sizeof samples);
    FloatCovertoInt(samples, dest);
}

void SampleFile::FloatCovertoInt(float* in, unsigned int* dest)
{
    for (unsigned int i = 0; i < SampleCount; ++i)
        dest[i] = irsample::fromFloat(in[i]);
}
