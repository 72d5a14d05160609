/*
 * Checks the sample rate conversion from its parts up to the whole: the table of filter rows, the
 * Hermite interpolation and the resampler that applies the table to a stream. Input is fed to the
 * resampler in blocks and kept as history, and output is produced as far as that history reaches.
 * Positions are counted in input frames, and output moves through them by the ratio of the two
 * rates. The last test converts a sine and measures the remaining error.
 */
#include "KorvalinStream/VXSincTable.h"
#include "KorvalinStream/VXStreamInterpolation.h"
#include "KorvalinStream/VXStreamResampler.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace kr {
namespace {

// An even count puts the same number of taps on both sides of the read position, which half()
// depends on: 15 becomes 16 with a half of 8, and 0 is raised to the minimum of 4.
TEST(VXSincTable, RoundsTapsUpToAnEvenCountOfAtLeastFour) {
    // clang-format off
    const std::pair<int64_t, int64_t> cases[] = {{15, 16}, {16, 16}, {2, 4}, {0, 4}, {5, 6}};
    // clang-format on
    for (auto [requested, taps] : cases) {
        VXSincTable table(requested, 8, 0.9, 7.5);
        EXPECT_EQ(table.taps(), taps) << requested;
        EXPECT_EQ(table.half(), taps / 2);
    }
}

TEST(VXSincTable, EveryRowHasUnitGain) {
    const VXSincTable wide(32, 256, 0.475, 7.5);
    for (const VXSincTable* table : {&VXSincTable::recorder(), &wide}) {
        // The loop includes row phases(), one more than the number of phases, because reading
        // blends a row with the one after it and the last phase needs a successor. Rows summing to
        // 1 keep a constant signal at its level.
        for (int64_t r = 0; r <= table->phases(); ++r) {
            double sum = 0;
            for (int64_t t = 0; t < table->taps(); ++t)
                sum += table->row(r)[t];
            EXPECT_NEAR(sum, 1.0, 1e-6) << "row " << r;
        }
    }
    EXPECT_EQ(VXSincTable::recorder().taps(), 16);
    EXPECT_EQ(VXSincTable::recorder().phases(), 512);
}

TEST(VXSincTable, AFullBandTableReadsFrameZeroAtFractionZero) {
    // With the cutoff at the full band, the filter is zero at whole frames other than its centre.
    // Tap t reads frame t - (half - 1), so frame zero belongs to tap 7 of 16.
    VXSincTable table(16, 64, 1.0, 7.5);
    for (int64_t t = 0; t < 16; ++t)
        EXPECT_NEAR(table.row(0)[t], t == table.half() - 1 ? 1.0f : 0.0f, 1e-6) << t;
}

TEST(VXSincTable, AFractionThatRoundsUpToOneReadsTheLastRow) {
    VXSincTable table(4, 3, 0.9, 7.5);
    // (1 - 2^-53) x 3 rounds to 3: the phase clamps to 2 with g = 1.
    const double position = std::nextafter(1.0, 0.0);
    // The eight frames stand for indices -4 to 3. Squares plus one are neither constant nor a
    // straight line, so a wrong row or a shifted frame changes the sum.
    std::vector<float> frames(2 * 8);
    for (int64_t i = 0; i < 8; ++i)
        frames[2 * i] = frames[2 * i + 1] = static_cast<float>(i * i + 1);
    const auto value = table.read(position, [&](int64_t index) {
        return index >= -4 && index < 4 ? &frames[2 * (index + 4)] : nullptr;
    });
    // Taps 0 to 3 read indices -1 to 2, whose values are 10, 17, 26 and 37. They are weighted with
    // row 3, the extra row after the last phase.
    float expected = 0;
    for (int64_t t = 0; t < 4; ++t)
        expected += frames[2 * (t - 1 + 4)] * table.row(3)[t];
    EXPECT_FLOAT_EQ(value[0], expected);
    EXPECT_FLOAT_EQ(value[1], expected);
}

TEST(HermiteInterpolation, MeetsItsEndPoints) {
    // clang-format off
    const std::array<float, 4> cases[] = {{0.1f, 0.2f, 0.3f, 0.4f}, {-1, 1, -1, 1}, {3.7f, -0.25f, 0.8f, 12}};
    // clang-format on
    for (const auto& y : cases) {
        // At 0 the result must be exact. At 1 several float terms are added, so a small rounding
        // error is allowed.
        EXPECT_EQ(hermite(y[0], y[1], y[2], y[3], 0.0f), y[1]);
        EXPECT_NEAR(hermite(y[0], y[1], y[2], y[3], 1.0f), y[2], 1e-5f);
    }
}

TEST(VXStreamResampler, SizesItsKernelFromTheLowerNyquist) {
    struct Case {
        double inRate;
        int64_t taps;
        double cutoff;
    };
    // For 96 kHz input the output holds only half the band: the cutoff halves from 0.95 to 0.475
    // and the taps double to 32 to keep the filter as sharp. 44.1 kHz input needs no such
    // narrowing. The history is 8192 + 2 x 16 + 64 = 8288 frames for 16 taps and 8320 for 32.
    for (const auto& c : {Case{44100, 16, 0.95}, Case{96000, 32, 0.475}, Case{48000, 16, 0.95}}) {
        VXStreamResampler resampler(c.inRate, 48000, 8192);
        EXPECT_EQ(resampler.sinc().taps(), c.taps) << c.inRate;
        EXPECT_DOUBLE_EQ(resampler.sinc().cutoff(), c.cutoff);
        EXPECT_EQ(resampler.sinc().phases(), 256);
        EXPECT_EQ(resampler.histCap(), 8192 + 2 * c.taps + 64);
    }
}

TEST(VXStreamResampler, WaitsForHalfTheKernelThenFollowsTheRateRatio) {
    VXStreamResampler resampler(44100, 48000, 64);
    std::vector<float> input(2 * 4000, 0.5f), out(2 * 8000);
    resampler.feed(input.data(), 100);
    resampler.produce(out.data(), 8000);
    // The earlier feed and produce leave history and a position behind, so the zeros below show
    // that reset() clears both.
    resampler.reset();
    EXPECT_EQ(resampler.histCount(), 0);
    EXPECT_EQ(resampler.pos(), 0.0);

    // Eight frames fill indices 0 to 7, but output at position 0 needs index 8. The ninth frame
    // releases two outputs, at 0 and 0.91875; the third, at 1.8375, would need index 9.
    resampler.feed(input.data(), resampler.sinc().half());
    EXPECT_EQ(resampler.produce(out.data(), 8000).frames, 0);
    resampler.feed(input.data(), 1);
    // Frames 0 and 1 both need input up to index half.
    EXPECT_EQ(resampler.produce(out.data(), 8000).frames, 2);

    resampler.feed(input.data(), 4000); // the history grows past its first size
    const auto produced = resampler.produce(out.data(), 8000);
    EXPECT_DOUBLE_EQ(produced.firstPos, 2 * resampler.step());
    // About 4354 frames are expected, well below the limit of 8000, so the input and not the
    // output buffer ends the run.
    EXPECT_NEAR(static_cast<double>(produced.frames), 4000 * 48000.0 / 44100, 2);
}

TEST(VXStreamResampler, RefusesToProduceFromNonsense) {
    std::vector<float> input(2 * 100, 0.1f), out(2 * 100);
    VXStreamResampler good(44100, 48000, 64);
    good.feed(input.data(), 100);
    const double before = good.pos();
    // Asking for no frames must leave the position alone, or a later call would skip input.
    const auto none = good.produce(out.data(), 0);
    EXPECT_EQ(none.frames, 0);
    EXPECT_EQ(none.firstPos, before);
    EXPECT_EQ(good.pos(), before);
    EXPECT_EQ(good.produce(out.data(), -3).frames, 0);

    // These rates give a step of zero, a step backwards or one that is not finite. None can move
    // through the input, so the resampler must give nothing rather than loop or read at a wild
    // position.
    for (double inRate : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()}) {
        VXStreamResampler bad(inRate, 48000, 64);
        bad.feed(input.data(), 100);
        const auto produced = bad.produce(out.data(), 10);
        EXPECT_EQ(produced.frames, 0) << inRate;
        EXPECT_EQ(produced.firstPos, 0.0);
    }
}

struct Conversion {
    // The output is interleaved stereo, so it holds two samples for one entry in `positions`.
    std::vector<float> output;
    std::vector<double> positions;
};

// Feeds `input` in the given block sizes, producing after every block.
Conversion convert(double inRate, const std::vector<float>& input,
                   const std::vector<int64_t>& blocks) {
    VXStreamResampler resampler(inRate, 48000, 8192);
    Conversion result;
    std::vector<float> out(2 * 16384);
    int64_t fed = 0;
    for (int64_t block : blocks) {
        resampler.feed(input.data() + 2 * fed, block);
        fed += block;
        // A full buffer can mean that more output is waiting, so producing goes on until a round
        // comes back short. Two seconds fed as one block give about 96,000 frames, which takes six
        // rounds.
        for (;;) {
            const auto produced = resampler.produce(out.data(), 16384);
            result.output.insert(result.output.end(), out.begin(),
                                 out.begin() + 2 * produced.frames);
            for (int64_t k = 0; k < produced.frames; ++k)
                result.positions.push_back(produced.firstPos +
                                           static_cast<double>(k) * resampler.step());
            if (produced.frames < 16384) break;
        }
    }
    return result;
}

TEST(VXStreamResampler, ConvertsASineCleanlyWhateverTheBlockSizes) {
    std::mt19937 random(3);
    for (double inRate : {44100.0, 96000.0}) {
        const int64_t frames = static_cast<int64_t>(inRate) * 2;
        std::vector<float> input(2 * frames);
        // Works for fractional positions as well, so the same function makes the input and gives
        // the ideal value at an output position. The right channel is the left one negated, which
        // would expose swapped channels.
        auto sine = [&](double position) {
            return std::sin(2 * std::numbers::pi * 1000 * position / inRate);
        };
        for (int64_t i = 0; i < frames; ++i) {
            input[2 * i] = static_cast<float>(sine(static_cast<double>(i)));
            input[2 * i + 1] = -input[2 * i];
        }
        std::vector<int64_t> blocks;
        std::uniform_int_distribution<int64_t> size(1, 8192);
        for (int64_t left = frames; left > 0;) {
            blocks.push_back(std::min(left, size(random)));
            left -= blocks.back();
        }

        const auto chunked = convert(inRate, input, blocks);
        // The braces make a list with one block holding the whole input. The comparison is exact:
        // history carried across block borders must not change even the last bit.
        const auto whole = convert(inRate, input, {frames});
        EXPECT_EQ(chunked.output, whole.output) << inRate;

        // Half the kernel length at this rate. Before that position the filter reaches back past
        // the first input frame, so those outputs cannot match the sine and are left out.
        const double half = inRate == 44100 ? 8 : 16;
        double signal = 0, noise = 0;
        for (size_t k = 0; k < chunked.positions.size(); ++k) {
            if (chunked.positions[k] < half) continue;
            const double expected = sine(chunked.positions[k]);
            // Doubled because the noise is summed over both channels.
            signal += 2 * expected * expected;
            noise += std::pow(chunked.output[2 * k] - expected, 2) +
                     std::pow(chunked.output[2 * k + 1] + expected, 2);
        }
        // Both rates should give about 96,000 frames. The tolerance leaves room for the end, where
        // the last outputs lack half a kernel of input. 60 dB below means that the error carries
        // at most a millionth of the signal's power.
        EXPECT_NEAR(static_cast<double>(chunked.positions.size()), frames * 48000 / inRate, 40);
        EXPECT_GE(10 * std::log10(signal / noise), 60) << inRate;
    }
}

} // namespace
} // namespace kr
