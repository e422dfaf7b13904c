#include "irprep/irpowerbands.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>

namespace {

// Bins of at most 2.7 Hz at 44100 Hz: the 80 Hz end of the loudness band
// and the lowest 1/6-octave bands get a few dozen bins each.
constexpr int MinTransform = 16384;

} // namespace

int IrPowerBands::transformSize(std::size_t samples, int minSize)
{
    const std::size_t wanted = std::max<std::size_t>(samples, std::size_t(std::max(minSize, 2)));
    int size = int(kiss_fftr_next_fast_size_real(int(std::min<std::size_t>(wanted, 1u << 26))));
    return size + (size & 1);
}

std::vector<double> IrPowerBands::power(const float* samples, std::size_t count, int size)
{
    if (size < 2 || (size & 1))
        return {};
    std::vector<kiss_fft_scalar> time(std::size_t(size), 0.0f);
    const std::size_t used = std::min(count, std::size_t(size));
    for (std::size_t i = 0; i < used; ++i)
        time[i] = std::isnan(samples[i]) ? 0.0f : samples[i];
    std::vector<kiss_fft_cpx> freq(std::size_t(size) / 2 + 1);
    const std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, void (*)(void*)> cfg(
        kiss_fftr_alloc(size, 0, nullptr, nullptr), [](void* p) { kiss_fftr_free(p); });
    if (!cfg)
        return {};
    kiss_fftr(cfg.get(), time.data(), freq.data());
    std::vector<double> p(freq.size());
    for (std::size_t k = 0; k < freq.size(); ++k)
        p[k] = double(freq[k].r) * freq[k].r + double(freq[k].i) * freq[k].i;
    return p;
}

double IrPowerBands::loudnessDb(const float* samples, std::size_t count, int sampleRate)
{
    if (sampleRate <= 0)
        return -INFINITY;
    const int size = transformSize(count, MinTransform);
    const std::vector<double> p = power(samples, count, size);
    const double binHz = double(sampleRate) / size;
    double weighted = 0.0;
    double weights = 0.0;
    for (std::size_t k = std::size_t(std::ceil(LoudnessLowHz / binHz));
         k < p.size() && k * binHz <= LoudnessHighHz; ++k) {
        const double w = 1.0 / (k * binHz);
        weighted += p[k] * w;
        weights += w;
    }
    if (!(weights > 0.0) || !(weighted > 0.0))
        return -INFINITY;
    return 10.0 * std::log10(weighted / weights);
}

std::vector<double> IrPowerBands::bandLevelsDb(
    const float* samples, std::size_t count, int sampleRate, double lowHz, double highHz, double octaves)
{
    std::vector<double> levels;
    if (sampleRate <= 0 || !(octaves > 0.0) || !(lowHz > 0.0))
        return levels;
    const int size = transformSize(count, MinTransform);
    const std::vector<double> p = power(samples, count, size);
    if (p.empty())
        return levels;
    const double binHz = double(sampleRate) / size;
    const double half = std::pow(2.0, octaves / 2);
    for (double centre = lowHz; centre <= highHz * (1 + 1e-9); centre *= std::pow(2.0, octaves)) {
        const std::size_t k0 = std::size_t(std::ceil(centre / half / binHz));
        const std::size_t k1 = std::min(p.size(), std::size_t(std::floor(centre * half / binHz)) + 1);
        double sum = 0.0;
        std::size_t n = 0;
        for (std::size_t k = k0; k < k1; ++k, ++n)
            sum += p[k];
        levels.push_back(n > 0 && sum > 0.0 ? 10.0 * std::log10(sum / double(n)) : -INFINITY);
    }
    return levels;
}
