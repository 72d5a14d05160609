#pragma once

#include <cstdint>
#include <vector>

namespace kr {

// The spectrum thumbnail's transform length, in frames.
inline constexpr int kSpectrumFFTLength = 1024;

// The transform bins that one band of a spectrum thumbnail reads: lo ... hi - 1.
struct SpectrumBand {
    int64_t lo = 0;
    int64_t hi = 0;

    bool operator==(const SpectrumBand&) const = default;
};

// `bands` logarithmically spaced bands from min(sr / 16, 40 Hz) up to
// min(sr / 2, 20 kHz). Every band holds at least one bin and never the DC bin;
// neighbouring low bands may share a bin. Needs sampleRate > 0.
std::vector<SpectrumBand> spectrumBands(double sampleRate, int64_t bands);

} // namespace kr
