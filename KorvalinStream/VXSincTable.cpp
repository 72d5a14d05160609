/*
 * Precomputes windowed sinc filters, so that a read between two frames needs a table lookup
 * instead of sines and Bessel functions. Row r holds the weights for a position r / phases_ of the
 * way to the next frame, scaled to sum to one.
 */
#include "KorvalinStream/VXSincTable.h"

#include <numbers>

namespace kr {

namespace {

// Modified Bessel function of order zero, by its power series.
double besselI0(double z) {
    const double quarterSquare = z * z / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64; ++k) {
        term *= quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

} // namespace

// An odd tap count rounds up to even, 15 to 16, so both sides have half_ taps.
VXSincTable::VXSincTable(int64_t taps, int64_t phases, double cutoff, double beta)
    : taps_(std::max<int64_t>((taps + 1) / 2 * 2, 4)), half_(taps_ / 2),
      phases_(std::max<int64_t>(phases, 1)), cutoff_(cutoff),
      table_(static_cast<size_t>((phases_ + 1) * taps_)) {
    const double normaliser = besselI0(beta);
    std::vector<double> raw(static_cast<size_t>(taps_));
    // The extra last row lets read() blend row p + 1 at the highest phase.
    for (int64_t r = 0; r <= phases_; ++r) {
        const double f = static_cast<double>(r) / static_cast<double>(phases_);
        double sum = 0;
        for (int64_t i = 0; i < taps_; ++i) {
            const double x = static_cast<double>(i - half_ + 1) - f;
            const double arg = cutoff * std::numbers::pi * x;
            // x is zero on the sample itself, where the quotient would be 0 / 0.
            const double s = x == 0 ? 1.0 : std::sin(arg) / arg;
            const double q = x / static_cast<double>(half_);
            const double w =
                std::abs(q) >= 1 ? 0.0 : besselI0(beta * std::sqrt(1 - q * q)) / normaliser;
            raw[i] = s * cutoff * w;
            sum += raw[i];
        }
        float* out = &table_[static_cast<size_t>(r * taps_)];
        for (int64_t i = 0; i < taps_; ++i)
            out[i] = static_cast<float>(raw[i] / sum);
    }
}

const VXSincTable& VXSincTable::recorder() {
    static const VXSincTable table(16, 512, 0.97, 7.5);
    return table;
}

} // namespace kr
