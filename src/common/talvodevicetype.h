#pragma once

#include <cstdint>

enum TalvoDeviceType : std::int32_t {
    DEVICE_NONE = 0,
    DEVICE_HID = 1, // interrupt endpoints, 64-byte transfers
    DEVICE_BULK = 2, // bulk endpoints, 512-byte transfers
};
