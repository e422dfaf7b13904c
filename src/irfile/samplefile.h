// Reader of the .Gir impulse-response container: a tagged header, an "info"
// chunk and a "data" chunk of little-endian 32-bit floats at 44100 Hz.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct SampleFileChunk {
    char tag[8] = { 't', 'a', 'l', 'v', 'o', 'g', 'e', '\0' };
    std::uint32_t restLength = 0; // file size - 12
};

struct SampleInfoData {
    std::uint16_t field0 = 0;
    std::uint32_t field1 = 0;
    std::uint32_t field2 = 0;
    unsigned char field3[4] = { 0, 0, 0, 0 };
    std::uint32_t payloadLength = 0;
    std::shared_ptr<unsigned char[]> payload; // its first payloadLoaded bytes
    std::uint32_t payloadLoaded = 0;
};

struct SampleInfoChunk {
    char id[4] = { 'i', 'n', 'f', 'o' };
    std::uint32_t size = 0;
    SampleInfoData info;
};

struct SampleDataChunk {
    char id[4] = { 'd', 'a', 't', 'a' };
    std::uint32_t length = 0;
    std::shared_ptr<unsigned char[]> data; // its first loaded bytes
    std::uint32_t loaded = 0;
};

struct SampleFileData {
    SampleFileChunk header;
    SampleInfoChunk info;
    SampleDataChunk data;
};

class SampleFile {
public:
    // The pedal's IR from a .Gir file: 1024 samples, no resampling.
    static constexpr unsigned int SampleCount = 1024;
    // Bytes of the data chunk kept in memory at most (4M floats, as a WAV's
    // frames), and of the info chunk's payload, which nothing reads: a huge
    // file costs neither memory nor time.
    static constexpr std::uint32_t MaxLoadedData = 1u << 24;
    static constexpr std::uint32_t MaxLoadedPayload = 1u << 16;

    bool open(std::string path, bool unused);
    void goGetNewIRData(unsigned int* dest);
    void IntCovertoFloat(unsigned int* dest);
    void FloatCovertoInt(float* in, unsigned int* dest);

    const SampleDataChunk& getSampleDataChunk() const { return m_file.data; }
    const SampleFileData& fileData() const { return m_file; }

private:
    SampleFileData m_file;
};
