// Builds WAV and .Gir files byte by byte, for the IR file tests and the fuzz
// seed corpus. Standard library only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#ifdef __unix__
#include <sys/resource.h>
#endif

namespace irfiletest {

using Bytes = std::vector<unsigned char>;

inline void put16(Bytes& b, unsigned v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

inline void put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((v >> (8 * i)) & 0xFF);
}

inline void putFloat(Bytes& b, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(b, bits);
}

inline void putText(Bytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
}

struct Chunk {
    std::string id;
    Bytes body;
    bool overrideSize = false;
    std::uint32_t size = 0; // written instead of body.size() when overrideSize
};

// Format chunk. extensionSize < 0 writes the plain 16-byte form; otherwise
// cbSize and, when 22, valid bits, channel mask and the sub-format GUID.
inline Chunk fmtChunk(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits,
    int extensionSize = -1, unsigned subFormat = 1)
{
    Chunk c { "fmt ", {} };
    put16(c.body, tag);
    put16(c.body, channels);
    put32(c.body, rate);
    put32(c.body, rate * channels * (bits / 8));
    put16(c.body, channels * (bits / 8));
    put16(c.body, bits);
    if (extensionSize >= 0) {
        put16(c.body, unsigned(extensionSize));
        if (extensionSize == 22) {
            put16(c.body, bits);
            put32(c.body, channels == 1 ? 0x4 : 0x3);
            put16(c.body, subFormat);
            static const unsigned char guidTail[14]
                = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
            c.body.insert(c.body.end(), guidTail, guidTail + 14);
        }
    }
    return c;
}

inline Chunk rawChunk(const std::string& id, Bytes body)
{
    return Chunk { id, std::move(body) };
}

// RIFF/WAVE file from chunks; an odd chunk gets its pad byte.
inline Bytes riffWave(const std::vector<Chunk>& chunks)
{
    Bytes b;
    putText(b, "RIFF");
    put32(b, 0);
    putText(b, "WAVE");
    for (const Chunk& c : chunks) {
        putText(b, c.id);
        put32(b, c.overrideSize ? c.size : std::uint32_t(c.body.size()));
        b.insert(b.end(), c.body.begin(), c.body.end());
        if (c.body.size() & 1)
            b.push_back(0);
    }
    const std::uint32_t riffSize = std::uint32_t(b.size() - 8);
    std::memcpy(b.data() + 4, &riffSize, 4);
    return b;
}

// Canonical file: "fmt " at 12, "data" right after it.
inline Bytes simpleWav(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits,
    const Bytes& samples, int extensionSize = -1, unsigned subFormat = 1)
{
    return riffWave(
        { fmtChunk(tag, channels, rate, bits, extensionSize, subFormat), rawChunk("data", samples) });
}

inline Bytes pcm16(const std::vector<int>& values)
{
    Bytes b;
    for (int v : values)
        put16(b, unsigned(v) & 0xFFFF);
    return b;
}

inline Bytes pcm24(const std::vector<int>& values)
{
    Bytes b;
    for (int v : values) {
        b.push_back(v & 0xFF);
        b.push_back((v >> 8) & 0xFF);
        b.push_back((v >> 16) & 0xFF);
    }
    return b;
}

inline Bytes floats(const std::vector<float>& values)
{
    Bytes b;
    for (float f : values)
        putFloat(b, f);
    return b;
}

// .Gir container; lengthDelta is added to the correct length-of-the-rest field.
inline Bytes girFile(const std::string& tag, const Bytes& infoPayload, const Bytes& data, int lengthDelta = 0)
{
    Bytes b;
    Bytes t(8, 0);
    std::memcpy(t.data(), tag.data(), tag.size() < 8 ? tag.size() : 8);
    b.insert(b.end(), t.begin(), t.end());
    put32(b, 0);
    putText(b, "info");
    put32(b, std::uint32_t(20 + infoPayload.size()));
    put16(b, 1); // info fields: version, padding, sample rate, sample count, flags
    put16(b, 0);
    put32(b, 44100);
    put32(b, std::uint32_t(data.size() / 4));
    put32(b, 0);
    put32(b, std::uint32_t(infoPayload.size()));
    b.insert(b.end(), infoPayload.begin(), infoPayload.end());
    putText(b, "data");
    put32(b, std::uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    const std::uint32_t rest = std::uint32_t(std::int64_t(b.size()) - 12 + lengthDelta);
    std::memcpy(b.data() + 8, &rest, 4);
    return b;
}

inline bool writeFile(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, f) == 1;
    return std::fclose(f) == 0 && ok;
}

// The process's peak resident memory so far in kB; -1 where the system does
// not tell it.
inline long peakMemoryKb()
{
#ifdef __unix__
    rusage usage {};
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : -1;
#else
    return -1;
#endif
}

} // namespace irfiletest
