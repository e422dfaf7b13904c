#pragma once

#include "common/framecodec.h"

#include <string>

// Link result of an open or a probe: what the version answer said.
enum LinkResult : unsigned char {
    LinkNoPedal = 0, // nothing opened, or no valid version answer
    LinkUpdateMode = 1, // mode letter "B"
    LinkApplicationMode = 2, // mode letter "A"
};

// The pedal's answer to the version request (0x01), the one reader of its
// payload: the link's handshake, the application decoder and the update
// worker's identity step all take it from here.
struct VersionAnswer {
    char product[32] = {};
    char version1[7] = {};
    char appVersion[7] = {};
    char version3[7] = {};
    char mode[2] = {};

    // Fills the fields from a version answer; false, leaving them as they
    // were, when the frame's payload is too short to hold them.
    static bool read(const FrameCodec::Frame& frame, VersionAnswer* answer);

    // A zero-terminated text inside a fixed field; the field need not hold the terminator.
    static std::string fieldText(const char* field, std::size_t width);

    std::string productText() const { return fieldText(product, sizeof product); }
    std::string appVersionText() const { return fieldText(appVersion, sizeof appVersion); }
    bool isProduct(const char* productCode) const;
    // The product must be productCode and the mode "A" or "B" followed by a NUL.
    LinkResult linkResult(const char* productCode) const;
};
