// What the pedal keeps across power cycles: IR positions, uploaded IRs and the
// firmware it last received. Saved as JSON (the state file).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vpedal {

struct StoredIr {
    std::vector<uint32_t> samples; // 2048 samples, 24-bit two's complement in bits 0..23
    std::string name; // up to its first zero, at most 50 bytes
};

struct FirmwareBranch {
    uint8_t cmd = 0;
    std::vector<int> packets; // accepted packet numbers, in arrival order
    uint64_t bytes = 0;
    uint32_t fnv1a = 2166136261u; // FNV-1a of the accepted bytes in order
    int refused = 0;
};

class PedalState {
public:
    static constexpr int kPositions = 11;
    static constexpr int kNameSize = 50;

    std::array<std::array<uint8_t, kNameSize>, kPositions> names {};
    std::array<uint8_t, kPositions> flags {};
    std::map<int, StoredIr> irs;

    bool fwStarted = false;
    uint32_t fwStartValue = 0;
    bool fwEnded = false;
    int fwUpdates = 0; // completed updates (end frame received)
    std::vector<FirmwareBranch> firmware;

    // A pedal fresh from the factory: the factory names, every flag 0.
    static PedalState factory();
    static std::string factoryName(int position);

    void resetPosition(int position);
    void setName(int position, const std::string& name);
    std::string name(int position) const;

    std::string toJson() const;
    bool fromJson(const std::string& json, std::string* error);

    // Loads a state file; a missing file gives the factory state and true.
    bool load(const std::string& path, std::string* error);
    // Writes to a temporary file beside the target, then renames it over the target.
    bool save(const std::string& path, std::string* error) const;
};

} // namespace vpedal
