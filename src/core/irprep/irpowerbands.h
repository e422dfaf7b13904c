// Spectra of impulse responses through KissFFT's real FFT: the power
// spectrum, the level in fractional-octave bands, and the loudness measure
// that --normalize brings to one target.
#pragma once

#include <cstddef>
#include <vector>

class IrPowerBands {
public:
    // Pink noise's band for the loudness measure.
    static constexpr double LoudnessLowHz = 80.0;
    static constexpr double LoudnessHighHz = 8000.0;

    // |X[k]|^2 for k = 0..size/2 of the samples zero-padded (or cut) to
    // `size`, which must be even; NaN samples count as silence. Empty when
    // the transform cannot be set up.
    static std::vector<double> power(const float* samples, std::size_t count, int size);
    // A transform size of at least `samples` (and of minSize), fast for KissFFT.
    static int transformSize(std::size_t samples, int minSize);

    // The IR's gain for pink noise between 80 Hz and 8 kHz, in dB (0 dB for a
    // unit impulse): the mean of |H(f)|^2 over that band weighted by 1/f, as
    // pink noise's power falls with 1/f. -infinity for a silent IR.
    static double loudnessDb(const float* samples, std::size_t count, int sampleRate);

    // Level in dB of each band [centre / 2^(w/2), centre x 2^(w/2)] for
    // centres lowHz x 2^(i x w) up to highHz, w = octaves: the mean power of
    // the bins in the band. -infinity where a band holds only silence.
    static std::vector<double> bandLevelsDb(
        const float* samples, std::size_t count, int sampleRate, double lowHz, double highHz, double octaves);
};
