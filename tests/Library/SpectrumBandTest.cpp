/*
 * Checks how a spectrum is split into bands, each a half-open range of bins from lo to hi. A table
 * pins exact edges at common sample rates, and a sweep over extreme rates and band counts checks
 * the rules any result must keep. The printer makes failures in either one readable.
 */
#include "Library/SpectrumBand.h"

#include <gtest/gtest.h>

namespace kr {

// GoogleTest finds this by argument-dependent lookup, so it must stay in kr and outside the
// unnamed namespace. As hi is exclusive, {19, 24} prints as bins 19...23.
void PrintTo(const SpectrumBand& band, std::ostream* out) {
    *out << "bins " << band.lo << "..." << band.hi - 1;
}

namespace {

struct BandCase {
    double sampleRate;
    int64_t band;
    SpectrumBand bins;
};

TEST(SpectrumBand, EdgesOfTheTwentyFourBandsAtCommonRates) {
    const BandCase cases[] = {
        {48000, 0, {1, 2}},      {48000, 3, {1, 2}},      {48000, 4, {2, 3}},
        {48000, 5, {3, 4}},      {48000, 8, {6, 8}},      {48000, 12, {19, 24}},
        {48000, 20, {151, 196}}, {48000, 23, {329, 426}}, {44100, 0, {1, 2}},
        {44100, 2, {1, 2}},      {44100, 3, {2, 3}},      {44100, 4, {2, 3}},
        {44100, 23, {358, 464}}, {8000, 0, {5, 6}},       {8000, 23, {422, 512}},
    };
    for (const auto& c : cases) {
        const auto bands = spectrumBands(c.sampleRate, 24);
        ASSERT_EQ(bands.size(), 24u);
        EXPECT_EQ(bands[c.band], c.bins) << c.sampleRate << " Hz, band " << c.band;
    }
    // Nothing above 20 kHz at 48 kHz.
    EXPECT_EQ(spectrumBands(48000, 24).back().hi, 426);
}

// Whatever the rate and count, every band reads at least one bin inside
// 1...511, and the bands climb.
TEST(SpectrumBand, EveryBandHoldsABinAboveDCWithinTheHalfSpectrum) {
    for (const double rate : {1.0, 100.0, 8000.0, 22050.0, 44100.0, 96000.0, 192000.0, 768000.0}) {
        // 1000 bands are more than the 511 usable bins, so neighbours must share some: lo may
        // repeat but not fall.
        for (const int64_t count : {1, 2, 24, 97, 1000}) {
            const auto bands = spectrumBands(rate, count);
            ASSERT_EQ(bands.size(), size_t(count));
            for (size_t b = 0; b < bands.size(); ++b) {
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz, " << count << " bands, band " << b);
                EXPECT_GE(bands[b].lo, 1);
                EXPECT_LT(bands[b].lo, bands[b].hi);
                EXPECT_LE(bands[b].hi, 512);
                if (b > 0) {
                    EXPECT_GE(bands[b].lo, bands[b - 1].lo);
                }
            }
        }
    }
}

} // namespace
} // namespace kr
