#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kr {

// Kaiser-windowed sinc coefficients for (phases + 1) fractional positions
// between two frames; a read blends the two nearest rows. Immutable once built.
class VXSincTable {
public:
    using StereoFrame = std::array<float, 2>;

    VXSincTable(int64_t taps, int64_t phases, double cutoff, double beta);

    // The receive side's shared table, built on first use.
    static const VXSincTable& recorder();

    int64_t taps() const { return taps_; }
    int64_t half() const { return half_; }
    int64_t phases() const { return phases_; }
    double cutoff() const { return cutoff_; }
    const float* row(int64_t r) const { return &table_[static_cast<size_t>(r * taps_)]; }

    // The stereo value at `position`. frame(index) returns the interleaved
    // frame at an absolute index, or null where the signal is silent; the read
    // needs indices floor(position) - half + 1 ... floor(position) + half.
    template <class Frame> StereoFrame read(double position, Frame&& frame) const;

private:
    int64_t taps_;
    int64_t half_;
    int64_t phases_;
    double cutoff_;
    std::vector<float> table_;
};

template <class Frame>
VXSincTable::StereoFrame VXSincTable::read(double position, Frame&& frame) const {
    const double n = std::floor(position);
    const double v = (position - n) * static_cast<double>(phases_);
    const int64_t p = std::min(static_cast<int64_t>(v), phases_ - 1);
    const auto g = static_cast<float>(v - static_cast<double>(p));
    const float* lower = row(p);
    const float* upper = row(p + 1);
    const int64_t first = static_cast<int64_t>(n) - half_ + 1;
    StereoFrame out{0, 0};
    for (int64_t t = 0; t < taps_; ++t) {
        const float* sample = frame(first + t);
        if (!sample) continue;
        const float c = lower[t] + (upper[t] - lower[t]) * g;
        out[0] += sample[0] * c;
        out[1] += sample[1] * c;
    }
    return out;
}

} // namespace kr
