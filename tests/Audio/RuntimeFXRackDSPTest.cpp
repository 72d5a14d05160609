/*
 * Runs chains of three effect slots through the rack and compares the output with a second rack,
 * with processors called directly, or with a formula. Two ways of driving the rack are covered:
 * passing the chain along with each frame, and calling prepare once per buffer before processing
 * frames or whole blocks. A processor keeps its lines and current effect between calls, so many
 * tests first fill that state and then check whether it survives or is reset. Most comparisons are
 * exact, which works because two racks given the same input and chain must produce the same
 * samples.
 */
#include "Audio/RuntimeFXRackDSP.h"

#include "support/AllocationCounter.h"
#include "support/StereoNoise.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace kr {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Stores the parameters only in the set that belongs to the given stage. With a stage outside 0 to
// 2 they are dropped, so a test that wants a stored set there must assign it by hand.
FXSlot slot(FXSlotEffect effect, int64_t stage = 0, std::optional<FXSlotParams> params = {}) {
    FXSlot s{.effect = effect, .stage = stage};
    if (stage == 0) s.params0 = params;
    if (stage == 1) s.params1 = params;
    if (stage == 2) s.params2 = params;
    return s;
}

RuntimeFXChainState chainOf(FXSlot slot0, FXSlot slot1 = {}, FXSlot slot2 = {}) {
    return {.slot0 = slot0, .slot1 = slot1, .slot2 = slot2};
}

// Hands the chain over with each frame. The rack keeps its state afterwards, so successive calls
// on one rack act as one continuous signal.
std::vector<StereoFrame> run(RuntimeFXRackDSP& rack, const std::vector<StereoFrame>& input,
                             const RuntimeFXChainState& chain) {
    std::vector<StereoFrame> out;
    for (const auto& frame : input)
        out.push_back(rack.process(frame.left, frame.right, chain));
    return out;
}

bool silent(const std::vector<StereoFrame>& frames) {
    return std::all_of(frames.begin(), frames.end(),
                       [](StereoFrame f) { return f == StereoFrame{}; });
}

TEST(RuntimeFXRackDSP, AllSlotsOffReturnTheInputBitForBitAndTouchNoProcessor) {
    RuntimeFXRackDSP rack(48000);
    // Gives the first processor a current effect and a moved delay index, so that the checks at
    // the end can tell untouched state from freshly built state.
    run(rack, test::stereoNoise(100, 3), chainOf(slot(FXSlotEffect::delay)));
    const auto delayIdx = rack.proc0.delayIdx;

    // Stored parameters and a stage of 7 must make no difference to a slot that is off.
    const auto off = chainOf(slot(FXSlotEffect::off, 2, FXSlotParams{0.1f, 0.2f, 0.3f}),
                             slot(FXSlotEffect::off, 7), slot(FXSlotEffect::off));
    // Values that even harmless-looking arithmetic could alter, such as adding 0 to -0.0. They are
    // compared as bit patterns because NaN never equals itself and -0.0 equals 0.0.
    const float odd[] = {-0.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::denorm_min(),
                         -std::numeric_limits<float>::infinity(), 0.5f};
    for (float left : odd) {
        const float right = -left;
        const StereoFrame out = rack.process(left, right, off);
        EXPECT_EQ(std::bit_cast<uint32_t>(out.left), std::bit_cast<uint32_t>(left));
        EXPECT_EQ(std::bit_cast<uint32_t>(out.right), std::bit_cast<uint32_t>(right));
    }
    // An off slot leaves the processor's last effect in place, and this is what later lets the
    // same effect resume without a reset.
    EXPECT_EQ(rack.proc0.currentEffect, FXSlotEffect::delay);
    EXPECT_EQ(rack.proc0.delayIdx, delayIdx);
    EXPECT_EQ(rack.proc1.currentEffect, FXSlotEffect::off);
    EXPECT_EQ(rack.proc2.currentEffect, FXSlotEffect::off);
}

TEST(RuntimeFXRackDSP, OffAndBackKeepsTheTailWhileADifferentEffectResets) {
    const auto hall = chainOf({}, slot(FXSlotEffect::hall, 2));
    std::vector<StereoFrame> impulse(200);
    impulse[0] = {1.0f, 1.0f};
    const std::vector<StereoFrame> silence(2000);

    RuntimeFXRackDSP paused(48000);
    run(paused, impulse, hall);
    EXPECT_EQ(run(paused, silence, chainOf({})), silence) << "an off slot passes the frame";
    EXPECT_EQ(paused.proc1.currentEffect, FXSlotEffect::hall);
    // Resuming at stage 0 after stage 2 shows that only a change of effect resets the processor,
    // not a change of stage.
    EXPECT_FALSE(silent(run(paused, silence, chainOf({}, slot(FXSlotEffect::hall, 0)))))
        << "back on, at another stage, the reverb tail is still there";

    RuntimeFXRackDSP switched(48000);
    run(switched, impulse, hall);
    run(switched, impulse, chainOf({}, slot(FXSlotEffect::delay)));
    // The output of this run is not checked. The assertions below describe the state after 4,000
    // silent frames of hall, by which time the delay's lines must read zero too.
    run(switched, silence, hall);
    EXPECT_TRUE(silent(run(switched, silence, hall))) << "the delay reset the hall's lines";
    EXPECT_TRUE(std::all_of(switched.proc1.delayBufL.begin(), switched.proc1.delayBufL.end(),
                            [](float v) { return v == 0.0f; }))
        << "and the hall reset the delay's";
    EXPECT_EQ(switched.proc1.currentEffect, FXSlotEffect::hall);
}

// Buffers of 128 frames, the chain prepared once per buffer as the render does.
std::vector<StereoFrame> runBuffers(RuntimeFXRackDSP& rack, const std::vector<StereoFrame>& input,
                                    const RuntimeFXChainState& chain) {
    std::vector<StereoFrame> out;
    for (size_t i = 0; i < input.size(); ++i) {
        // The two-argument process uses the chain given to the latest prepare, so a new chain
        // takes effect only at a buffer start. Each call of this helper begins with a prepare, and
        // the inputs used here are multiples of 128 frames.
        if (i % 128 == 0) rack.prepare(chain);
        out.push_back(rack.process(input[i].left, input[i].right));
    }
    return out;
}

bool cleared(const std::vector<float>& line) {
    return std::all_of(line.begin(), line.end(), [](float v) { return v == 0.0f; });
}

// The buffer that switches clears no megabyte of lines: the lines left behind
// are cleared over the following buffers, and an effect that comes back
// before that is done starts from silence all the same.
TEST(RuntimeFXRackDSP, ASwitchClearsTheLinesLeftBehindOverLaterBuffers) {
    const auto delay = chainOf(slot(FXSlotEffect::delay, 2));
    const auto hall = chainOf(slot(FXSlotEffect::hall, 2));
    const auto noise = test::stereoNoise(4096, 5);
    const auto clean = test::stereoNoise(2048, 6);
    // The reference has never played the noise, so any remnant of it in the other rack's lines
    // would break the equality at the end.
    RuntimeFXRackDSP fresh(48000);
    const auto expected = runBuffers(fresh, clean, delay);

    // With 1, the delay returns while its old lines still hold noise. With 200, the hall runs for
    // 25,600 frames first, enough for the clearing to have finished.
    for (int hallBuffers : {1, 200}) {
        SCOPED_TRACE(hallBuffers);
        RuntimeFXRackDSP rack(48000);
        runBuffers(rack, noise, delay);
        runBuffers(rack, std::vector<StereoFrame>(128), hall);
        EXPECT_FALSE(cleared(rack.proc0.delayBufL)) << "not in the switching buffer";
        // For hallBuffers of 1 the input is empty and nothing runs, not even a prepare.
        runBuffers(rack, std::vector<StereoFrame>(128 * (hallBuffers - 1)), hall);
        if (hallBuffers > 1) {
            EXPECT_TRUE(cleared(rack.proc0.delayBufL) && cleared(rack.proc0.delayBufR));
        }
        EXPECT_EQ(runBuffers(rack, clean, delay), expected);
    }
}

TEST(RuntimeFXRackDSP, SlotsRunInOrderOnTheirOwnProcessors) {
    const FXSlotParams first{0.0f, 0.5f, 0.5f}, second{0.3f, 0.6f, 0.7f}, third{0.8f, 0.2f, 1.0f};
    RuntimeFXRackDSP rack(48000);
    const auto chain =
        chainOf(slot(FXSlotEffect::delay, 0, first), slot(FXSlotEffect::delay, 1, second),
                slot(FXSlotEffect::crush, 2, third));

    // Separate processors driven by hand in slot order are the reference. The two delays have
    // different settings, so a rack that shared lines between slots or swapped their order would
    // diverge.
    FXSlotProcessor p0(48000), p1(48000), p2(48000);
    for (const auto& in : test::stereoNoise(30000, 3)) {
        StereoFrame expected = p0.processDelay(in.left, in.right, first);
        expected = p1.processDelay(expected.left, expected.right, second);
        expected = p2.processCrush(expected.left, expected.right, third);
        ASSERT_EQ(rack.process(in.left, in.right, chain), expected);
    }
}

TEST(RuntimeFXRackDSP, AStageOutsideTheRangeUsesTheNearestStagesPreset) {
    const FXSlotParams stored{0.9f, 0.1f, 0.9f};
    struct Case {
        FXSlot given, same;
    };
    // The helper stores nothing for stage 5, so the set is added by hand. The stage is clamped to
    // 2 for the preset only: the stored third set must stay unused, and the result must match a
    // slot with no set at all. The -1 case does the same at the low end.
    FXSlot high = slot(FXSlotEffect::hall, 5);
    high.params2 = stored;
    FXSlot low = slot(FXSlotEffect::chorus, -1);
    low.params0 = stored;
    for (const auto& c :
         {Case{high, slot(FXSlotEffect::hall, 2)}, Case{low, slot(FXSlotEffect::chorus, 0)}}) {
        RuntimeFXRackDSP given(48000), same(48000);
        const auto input = test::stereoNoise(4000, 3);
        EXPECT_EQ(run(given, input, chainOf(c.given)), run(same, input, chainOf(c.same)));
    }
}

TEST(RuntimeFXRackDSP, OutOfRangeParametersAreClampedAndNaNTakesThePreset) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        FXSlotParams given;
        FXSlotParams same; // NaN here stands for the stage preset's value
    };
    // Each component is handled separately: {NaN, 0.25, -1} takes the preset for the first, keeps
    // the second and clamps the mix to 0. Infinities clamp like other large values and do not
    // count as NaN.
    const Case cases[] = {
        {{5.0f, -3.0f, 2.0f}, {1.0f, 0.0f, 1.0f}},
        {{-inf, inf, 0.5f}, {0.0f, 1.0f, 0.5f}},
        {{nan, 0.25f, -1.0f}, {nan, 0.25f, 0.0f}},
        {{0.75f, nan, nan}, {0.75f, nan, nan}},
    };
    auto orPreset = [](float value, float preset) { return std::isnan(value) ? preset : value; };
    const auto input = test::stereoNoise(3000, 3);
    for (FXSlotEffect effect : kFXSlotEffectPalette) {
        // Stage 1 matches the stage of the slots built below, so the substituted values are the
        // ones a NaN must fall back to.
        const FXSlotParams preset = defaultParams(effect, 1);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(rawValue(effect)) + " " + std::to_string(c.given.param1));
            const FXSlotParams same{orPreset(c.same.param1, preset.param1),
                                    orPreset(c.same.param2, preset.param2),
                                    orPreset(c.same.mix, preset.mix)};
            RuntimeFXRackDSP given(48000), reference(48000);
            EXPECT_EQ(run(given, input, chainOf(slot(effect, 1, c.given))),
                      run(reference, input, chainOf(slot(effect, 1, same))));
        }
    }
}

TEST(RuntimeFXRackDSP, RingModulatesByItsCarrierAndIgnoresShape) {
    // With a constant input of 1 and the mix at 1, the left output is the carrier itself. The
    // right input of -1 shows that both channels are multiplied by the same carrier.
    const std::vector<StereoFrame> ones(1600, {1.0f, -1.0f});
    // The ends of the first parameter's range: 0 gives 30 Hz and 1 gives 2,000 Hz.
    for (auto [freq, hertz] : {std::pair{0.0f, 30.0}, std::pair{1.0f, 2000.0}}) {
        RuntimeFXRackDSP rack(48000), otherShape(48000);
        const auto out =
            run(rack, ones, chainOf(slot(FXSlotEffect::ring, 0, FXSlotParams{freq, 0.1f, 1.0f})));
        EXPECT_EQ(out, run(otherShape, ones,
                           chainOf(slot(FXSlotEffect::ring, 0, FXSlotParams{freq, 0.9f, 1.0f}))));
        for (size_t k = 0; k < 100; ++k) {
            // The phase advances before the first sample is made, hence k + 1: at 2,000 Hz the
            // first frame is already at 15 degrees, about 0.259. The 100 frames span just over
            // four periods at that pitch but only a sixteenth of one at 30 Hz.
            const double carrier = std::sin(2 * std::numbers::pi * hertz * double(k + 1) / 48000);
            ASSERT_NEAR(out[k].left, carrier, 1e-3) << hertz << " Hz, frame " << k;
            ASSERT_EQ(out[k].right, -out[k].left);
        }
    }
}

// A NaN that reaches an effect's lines would sound for good; the effect starts
// afresh instead, and that frame is silent.
TEST(RuntimeFXRackDSP, ANonFiniteFrameResetsTheEffectThatItReached) {
    for (FXSlotEffect effect : {FXSlotEffect::delay, FXSlotEffect::hall, FXSlotEffect::filter}) {
        SCOPED_TRACE(static_cast<int>(effect));
        const auto chain = chainOf(slot(effect));
        const auto clean = test::stereoNoise(2000, 7);
        RuntimeFXRackDSP poisoned(48000), fresh(48000);
        // Fills the effect with signal first, so the match with a fresh rack below proves that the
        // reset drops all earlier sound and not just the bad frame.
        run(poisoned, test::stereoNoise(2000, 3), chain);
        EXPECT_EQ(poisoned.process(kNaN, std::numeric_limits<float>::infinity(), chain),
                  StereoFrame{});
        EXPECT_EQ(run(poisoned, clean, chain), run(fresh, clean, chain));
    }
}

// The render runs each slot over the whole buffer before the next; every
// effect must come out as it does frame by frame, across buffers and through
// a reset in the middle of one.
TEST(RuntimeFXRackDSP, ABlockInPlaceGivesTheBitsOfItsFramesOneByOne) {
    constexpr uint32_t kBlock = 128;
    for (FXSlotEffect effect : kAllFXSlotEffects) {
        SCOPED_TRACE(static_cast<int>(effect));
        // The effect under test sits in the first and last slots at different stages with a hall
        // between them, so its output must also be right when it feeds, or is fed by, another
        // effect.
        const auto chain = chainOf(slot(effect, 1), slot(FXSlotEffect::hall, 2), slot(effect));
        auto input = test::stereoNoise(3 * kBlock, 5);
        // Frame 168 overall, which is index 40 of the second block. The reset therefore falls
        // inside a block, and the frames on both sides of it must match the reference.
        input[kBlock + 40].left = kNaN;
        RuntimeFXRackDSP blocks(48000), frames(48000);
        const std::vector<StereoFrame> expected = run(frames, input, chain);
        for (uint32_t first = 0; first < input.size(); first += kBlock) {
            float left[kBlock], right[kBlock];
            for (uint32_t i = 0; i < kBlock; ++i) {
                left[i] = input[first + i].left;
                right[i] = input[first + i].right;
            }
            // The block form takes no chain, so prepare has to come first in each round. The
            // process call then overwrites left and right with the result.
            blocks.prepare(chain);
            blocks.process(left, right, kBlock);
            for (uint32_t i = 0; i < kBlock; ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(left[i]),
                          std::bit_cast<uint32_t>(expected[first + i].left))
                    << first + i;
                ASSERT_EQ(std::bit_cast<uint32_t>(right[i]),
                          std::bit_cast<uint32_t>(expected[first + i].right))
                    << first + i;
            }
        }
    }
}

TEST(RuntimeFXRackDSP, ProcessingAllocatesNothing) {
    RuntimeFXRackDSP rack(48000);
    const auto input = test::stereoNoise(256, 3);
    float sum = 0;
    // Created after the rack and the input because building those may allocate. Everything from
    // here to the check is counted, including the building of the chains.
    test::AllocationCounter counter;
    for (size_t e = 0; e < kAllFXSlotEffects.size(); ++e) {
        // Every slot changes effect, so every processor also resets.
        const auto chain = chainOf(slot(kAllFXSlotEffects[e]),
                                   slot(kAllFXSlotEffects[(e + 5) % kAllFXSlotEffects.size()], 1),
                                   slot(kAllFXSlotEffects[(e + 9) % kAllFXSlotEffects.size()], 2));
        for (const auto& frame : input)
            sum += rack.process(frame.left, frame.right, chain).left;
    }
    // The sum gives the outputs a use and turns non-finite if a NaN or an infinity shows up in any
    // left output.
    EXPECT_EQ(counter.count(), 0);
    EXPECT_TRUE(std::isfinite(sum));
}

TEST(RuntimeFXRackDSP, WildStoredSettingsNeverLeaveTheLinesNorTheFiniteRange) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 gen(2024);
    std::uniform_int_distribution<size_t> effect(0, kAllFXSlotEffects.size() - 1);
    // Reaches past both ends of the valid stages 0 to 2, so clamped stages are drawn about as
    // often as valid ones.
    std::uniform_int_distribution<int64_t> stage(-2, 5);
    std::uniform_real_distribution<float> wide(-10.0f, 10.0f);
    std::bernoulli_distribution coin(0.5), rare(0.1);
    // About one value in ten is NaN; the others lie mostly outside the 0 to 1 range that
    // parameters are clamped to.
    auto value = [&] { return rare(gen) ? std::numeric_limits<float>::quiet_NaN() : wide(gen); };
    auto randomSlot = [&] {
        FXSlot s{.effect = kAllFXSlotEffects[effect(gen)], .stage = stage(gen)};
        // Each set is present half the time, so both stored values and stage presets get used.
        for (auto* set : {&s.params0, &s.params1, &s.params2})
            if (coin(gen)) *set = FXSlotParams{value(), value(), value()};
        return s;
    };

    for (double rate : {44100.0, 8000.0}) {
        // One rack serves all 150 rounds of a rate, so the state left by one random chain is
        // carried into the next.
        RuntimeFXRackDSP rack(rate);
        const auto input = test::stereoNoise(128, unsigned(rate));
        for (int round = 0; round < 150; ++round) {
            const auto chain = chainOf(randomSlot(), randomSlot(), randomSlot());
            for (const auto& frame : input) {
                const StereoFrame out = rack.process(frame.left, frame.right, chain);
                ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right))
                    << rate << " Hz, round " << round;
            }
        }
    }
}

} // namespace
} // namespace kr
