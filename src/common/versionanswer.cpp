/*
 * Copies the fixed-width fields of a version answer out of a frame's payload, then judges the
 * pedal's link state from the product text and the mode letter.
 */
#include "common/versionanswer.h"

#include "common/pedalprotocol.h"

#include <cstring>

bool VersionAnswer::read(const FrameCodec::Frame& frame, VersionAnswer* answer)
{
    namespace V = PedalProtocol::Version;
    if (!answer || !frame.holds(V::PayloadSize))
        return false;
    const unsigned char* p = frame.payload;
    std::memcpy(answer->product, p + V::ProductOffset, sizeof answer->product);
    std::memcpy(answer->version1, p + V::Version1Offset, sizeof answer->version1);
    std::memcpy(answer->appVersion, p + V::AppVersionOffset, sizeof answer->appVersion);
    std::memcpy(answer->version3, p + V::Version3Offset, sizeof answer->version3);
    std::memcpy(answer->mode, p + V::ModeOffset, sizeof answer->mode);
    return true;
}

std::string VersionAnswer::fieldText(const char* field, std::size_t width)
{
    // A field filled to its last byte has no NUL, so the full width counts: seven bytes "1.02.03"
    // give seven characters.
    const void* end = std::memchr(field, 0, width);
    return std::string(field, end ? static_cast<const char*>(end) - field : width);
}

bool VersionAnswer::isProduct(const char* productCode) const
{
    // Null is tested first because comparing a std::string with a null pointer is undefined.
    return productCode && productText() == productCode;
}

LinkResult VersionAnswer::linkResult(const char* productCode) const
{
    // A second mode character rules the answer out: "BX" gives LinkNoPedal even for the right
    // product.
    if (!isProduct(productCode) || mode[1] != '\0')
        return LinkNoPedal;
    if (mode[0] == 'B')
        return LinkUpdateMode;
    if (mode[0] == 'A')
        return LinkApplicationMode;
    return LinkNoPedal;
}
