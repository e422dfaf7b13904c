#pragma once

#include <cstddef>
#include <vector>

// The magnitude response of an impulse response, through KissFFT's real FFT.
class MagnitudeResponse {
public:
    // Longest stretch of an IR transformed (1.4 s at 96 kHz, 3 s at 44.1 kHz):
    // far past what the pedal keeps, and a 10 s file no longer spends most
    // of a plot's time in one transform of a million points.
    static constexpr int MaxSamples = 1 << 17;
    // Shortest transform: short IRs are zero-padded so low bands get bins.
    static constexpr int MinSize = 65536;

    // Gain in dB (0 dB = unity) in `bands` bands evenly spaced on a log
    // frequency axis from minHz to maxHz: the mean power of the bins within
    // the band, widened to smoothingOctaves around its centre, or the nearest
    // bin where that holds none. Bands above the Nyquist frequency, and bands
    // of a silent IR, are -infinity.
    static std::vector<double> perBand(const std::vector<float>& ir, int sampleRate, double minHz,
        double maxHz, int bands, double smoothingOctaves);

    // |X[k]|^2 for k = 0..size/2 of the IR zero-padded to `size` (even).
    static std::vector<double> powerSpectrum(const std::vector<float>& ir, int size);
    static int transformSize(std::size_t samples);
};
