// One sample of the pedal's IR buffer: a 24-bit two's-complement value in
// bits 0..23 of a 32-bit word, bits 24..31 zero, full scale 2^23.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace irsample {

// +-1.0 would need 2^23, one past the 24-bit range, so the extremes are
// pulled in to 0.99999899 (0x7FFFF7 and 0x800009 once scaled).
inline float limitHigh()
{
    const std::uint32_t bits = 0x3F7FFFEFu;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline float limitLow()
{
    return -limitHigh();
}

// Float samples beyond full scale are clipped rather than wrapped, and NaN is
// silence: a broken sample must not turn into a full-scale click.
inline unsigned int fromFloat(float f)
{
    if (std::isnan(f))
        return 0;
    if (f >= 1.0f)
        f = limitHigh();
    else if (f <= -1.0f)
        f = limitLow();
    const float scaled = f * 8388608.0f;
    const std::int32_t v = static_cast<std::int32_t>(scaled);
    unsigned int word = static_cast<std::uint32_t>(v) & 0xFFFFFFu;
    if (v < 0)
        word |= 0x800000u;
    return word;
}

// Bits 0..23 sign-extended from bit 23.
inline std::int32_t toSigned(unsigned int word)
{
    const std::int32_t low = static_cast<std::int32_t>(word & 0xFFFFFFu);
    return (low & 0x800000) ? low - 0x1000000 : low;
}

inline std::uint16_t le16(const unsigned char* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

inline std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
        | (std::uint32_t(p[3]) << 24);
}

inline float leFloat(const unsigned char* p)
{
    const std::uint32_t bits = le32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace irsample
