#include "inspect/magnituderesponse.h"

#include "irprep/irpowerbands.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>

int MagnitudeResponse::transformSize(size_t samples)
{
    const int wanted = int(std::clamp<size_t>(samples, MinSize, MaxSamples));
    return int(kiss_fftr_next_fast_size_real(wanted));
}

std::vector<double> MagnitudeResponse::powerSpectrum(const std::vector<float>& ir, int size)
{
    return IrPowerBands::power(ir.data(), ir.size(), size);
}

std::vector<double> MagnitudeResponse::perBand(const std::vector<float>& ir, int sampleRate, double minHz,
    double maxHz, int bands, double smoothingOctaves)
{
    std::vector<double> db(size_t(std::max(bands, 0)), -INFINITY);
    if (ir.empty() || sampleRate <= 0 || bands <= 0)
        return db;
    const int size = transformSize(ir.size());
    const std::vector<double> power = powerSpectrum(ir, size);
    if (power.empty())
        return db;
    const double binHz = double(sampleRate) / size;
    const double nyquist = sampleRate / 2.0;
    const double ratio = std::log(maxHz / minHz);
    for (int b = 0; b < bands; ++b) {
        // Each band reaches at least smoothingOctaves around its centre: a
        // raw spectrum of a room or a noise burst is too ragged to read.
        const double centre = minHz * std::exp(ratio * (b + 0.5) / bands);
        const double halfWidth = std::max(ratio / bands / 2, smoothingOctaves * std::log(2.0) / 2);
        const double lo = centre * std::exp(-halfWidth);
        const double hi = centre * std::exp(halfWidth);
        if (centre >= nyquist)
            break;
        const size_t k0 = size_t(std::ceil(lo / binHz));
        const size_t k1 = std::min(power.size(), size_t(std::ceil(hi / binHz)));
        double sum = 0.0;
        size_t count = 0;
        for (size_t k = k0; k < k1; ++k, ++count)
            sum += power[k];
        if (count == 0) {
            const size_t nearest = std::min(power.size() - 1, size_t(std::lround(centre / binHz)));
            sum = power[nearest];
            count = 1;
        }
        const double mean = sum / double(count);
        db[size_t(b)] = mean > 0.0 ? 10.0 * std::log10(mean) : -INFINITY;
    }
    return db;
}
