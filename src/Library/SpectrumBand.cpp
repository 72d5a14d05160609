#include "Library/SpectrumBand.h"

#include <algorithm>
#include <cmath>

namespace kr {

std::vector<SpectrumBand> spectrumBands(double sampleRate, int64_t bands) {
    constexpr int64_t kHalf = kSpectrumFFTLength / 2;
    const double fMax = std::min(sampleRate * 0.5, 20000.0);
    const double fMin = std::min(sampleRate * 0.0625, 40.0);
    const double ratio = fMax / fMin;
    // The bin of the band edge at fraction x of the way up, on a log scale.
    const auto edgeBin = [&](int64_t b) {
        const double x = static_cast<double>(b) / static_cast<double>(bands);
        return static_cast<int64_t>(fMin * std::pow(ratio, x) * kSpectrumFFTLength / sampleRate);
    };

    std::vector<SpectrumBand> result;
    result.reserve(static_cast<size_t>(bands));
    for (int64_t b = 0; b < bands; ++b) {
        const int64_t e0 = edgeBin(b);
        const int64_t e1 = edgeBin(b + 1);
        // The end comes from the unclamped start, so a band below bin 1 still
        // ends after bin 1.
        const int64_t hi = std::max<int64_t>(std::min(std::max(e0 + 1, e1), kHalf), 2);
        result.push_back({std::clamp<int64_t>(e0, 1, kHalf - 1), hi});
    }
    return result;
}

} // namespace kr
