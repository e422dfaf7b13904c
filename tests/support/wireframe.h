// One frame as it goes over the wire, built without the program's frame codec
// or checksum code, for the tests that cannot link them (the virtual pedal's,
// the fuzzers' seed writers) and for those that check them: AA 55, body
// length (low byte first), body (command and payload), CRC-16/GSM over length
// and body (high byte first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wireframe {

using Bytes = std::vector<unsigned char>;

// CRC-16/GSM: polynomial 0x1021, start 0, not reflected, result inverted;
// bit by bit, so that it shares nothing with a table-driven implementation.
inline uint16_t crc16(const unsigned char* data, std::size_t size)
{
    uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= uint16_t(data[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return uint16_t(crc ^ 0xFFFF);
}

// A frame around a whole body (command byte first).
inline Bytes frameOfBody(const Bytes& body)
{
    const std::size_t length = body.size();
    Bytes f { 0xAA, 0x55, static_cast<unsigned char>(length & 0xFF),
        static_cast<unsigned char>(length >> 8) };
    f.insert(f.end(), body.begin(), body.end());
    const uint16_t crc = crc16(f.data() + 2, length + 2);
    f.push_back(static_cast<unsigned char>(crc >> 8));
    f.push_back(static_cast<unsigned char>(crc & 0xFF));
    return f;
}

inline Bytes frame(unsigned char cmd, const Bytes& payload)
{
    Bytes body { cmd };
    body.insert(body.end(), payload.begin(), payload.end());
    return frameOfBody(body);
}

} // namespace wireframe
