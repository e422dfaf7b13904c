// Frames as the pedal sends them, for the seeds and the reply fuzzer: header,
// little-endian body length, body, big-endian checksum over length and body;
// and their cutting into HID reads, whose byte 0 is the pedal's count byte.
#pragma once

#include "../support/wireframe.h"

#include <algorithm>
#include <cstddef>
#include <vector>

using FuzzBytes = std::vector<unsigned char>;

inline FuzzBytes fuzzFrameOfBody(const FuzzBytes& body)
{
    return wireframe::frameOfBody(body);
}

inline FuzzBytes fuzzFrame(unsigned char code, const FuzzBytes& payload)
{
    FuzzBytes body { code };
    body.insert(body.end(), payload.begin(), payload.end());
    return fuzzFrameOfBody(body);
}

// The stream in 64-byte HID reads: count byte, then up to 63 stream bytes; the
// last read is as short as its bytes. Each read is handed to `take` as
// (bytes, size) in one buffer that the next read overwrites.
template <class Take> inline void fuzzHidReads(const FuzzBytes& stream, Take take)
{
    unsigned char read[64];
    for (std::size_t at = 0; at < stream.size(); at += 63) {
        const std::size_t n = std::min<std::size_t>(63, stream.size() - at);
        read[0] = static_cast<unsigned char>(n);
        std::copy(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + n), read + 1);
        take(read, int(n + 1));
    }
}
