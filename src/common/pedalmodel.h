#pragma once

#include <array>
#include <string_view>

// What this program knows of the pedal it speaks to, in one place: how it is
// found on the bus, how its version answer names it, and what it holds. The
// session, the watchers, the slot record, both front ends and the virtual
// pedal's tests read it from here instead of writing the numbers again.
struct PedalModel {
    // USB identity. The search also requires a device release other than 0;
    // ReleaseNumber is the one the pedal reports.
    unsigned short vendorId;
    unsigned short productId;
    unsigned short releaseNumber;
    // The product code of the version answer, and the name a user reads.
    std::string_view productCode;
    std::string_view displayName;

    // User slots, counted 1 to userSlots by people and 0 to userSlots - 1 on
    // the wire; the pedal keeps irCount IR positions, the first userSlots of
    // them the user's.
    int userSlots;
    int irCount;
    // Bytes of an IR name field, and samples of a stored IR.
    int irNameSize;
    int irWords;
    int irSampleRate;

    // The factory IR of each position, as the pedal sends it (position 0's
    // trailing space is part of what it sends; compare and show it trimmed).
    std::array<std::string_view, 11> factoryNames;

    // The one pedal this program supports.
    static constexpr PedalModel lp07();
};

constexpr PedalModel PedalModel::lp07()
{
    return PedalModel {
        0x0483,
        0x5703,
        200,
        "LP07",
        "LP07",
        3,
        11,
        50,
        2048,
        44100,
        {
            "65DLX 1x12 ",
            "A15 1x12",
            "Twinverb.B 2x12",
            "AC30.S 2x12",
            "59Baseman 4x10",
            "1960AG 4x12",
            "Rect.S 4x12",
            "German.V 4x12",
            "B.svt 1x15",
            "B.svt 4x10",
            "B.svt 8x10",
        },
    };
}

// The pedal this build speaks to.
inline constexpr PedalModel Lp07 = PedalModel::lp07();
