// Band-limited resampling to the pedal's rate with libsoxr at its
// very-high-quality setting, linear phase, no gain: a waveform keeps its level.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class HqResampler {
public:
    // The first outCount samples at 44100 Hz of `in` (at inRate, any rate
    // libsoxr takes), as if the input went on in silence. False with the
    // library's reason when it refuses.
    static bool toPedalRate(const std::vector<float>& in, std::size_t begin, int inRate, std::size_t outCount,
        std::vector<float>& out, std::string* error);
};
