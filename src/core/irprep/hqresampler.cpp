#include "irprep/hqresampler.h"

#include "common/pedalmodel.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double PedalRate = Lp07.irSampleRate;
// Input beyond the last output sample that the filter still reaches; the
// very-high-quality filter's half length stays well inside it at every rate.
constexpr double FilterMarginSeconds = 0.05;

} // namespace

bool HqResampler::toPedalRate(const std::vector<float>& in, std::size_t begin, int inRate,
    std::size_t outCount, std::vector<float>& out, std::string* error)
{
    out.assign(outCount, 0.0f);
    if (inRate <= 0) {
        if (error)
            *error = "no sample rate";
        return false;
    }
    begin = std::min(begin, in.size());
    if (inRate == int(PedalRate)) {
        const std::size_t n = std::min(outCount, in.size() - begin);
        std::copy_n(in.begin() + std::ptrdiff_t(begin), n, out.begin());
        return true;
    }
    // Only the stretch the kept samples come from is resampled: a 10 s file
    // costs no more than a short one.
    const double ratio = inRate / PedalRate;
    const std::size_t needed
        = std::size_t(std::ceil(double(outCount) * ratio + FilterMarginSeconds * inRate));
    const std::size_t length = std::min(needed, in.size() - begin);
    if (length == 0)
        return true;
    // Every sample of the stretch goes in; soxr_oneshot drains its filter, so
    // it hands back about length / ratio samples, aligned with the input.
    std::vector<float> resampled(std::size_t(std::ceil(double(length) / ratio)) + 16, 0.0f);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    std::size_t produced = 0;
    const soxr_error_t failed = soxr_oneshot(inRate, PedalRate, 1, in.data() + begin, length, nullptr,
        resampled.data(), resampled.size(), &produced, &io, &quality, nullptr);
    if (failed) {
        if (error)
            *error = failed;
        return false;
    }
    std::copy_n(resampled.begin(), std::min(outCount, produced), out.begin());
    return true;
}
