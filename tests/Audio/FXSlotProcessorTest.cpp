/*
 * Runs the twelve effects of one FXSlotProcessor frame by frame and checks both the output and the
 * state left in its public fields. Each effect takes a left and a right sample with two parameters
 * and a mix, and keeps its delay lines, filter memories and phases in the processor between calls.
 * Results therefore depend on what ran before, and tests use a new processor or reset where they
 * need a known start. Several tests set or read the state directly to reach a precise moment
 * without running thousands of frames.
 */
#include "Audio/FXSlotProcessor.h"

#include "support/StereoNoise.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace kr {
namespace {

using Process = StereoFrame (FXSlotProcessor::*)(float, float, const FXSlotParams&);

// Pairs an effect's method with a name, which tells in a failure message which effect went wrong.
struct NamedProcess {
    const char* name;
    Process process;
};

// Tests that cover all effects loop over this table, so an effect that is not listed here is left
// out of both the reset and the mix checks.
const NamedProcess kProcesses[] = {
    {"delay", &FXSlotProcessor::processDelay},     {"chorus", &FXSlotProcessor::processChorus},
    {"flanger", &FXSlotProcessor::processFlanger}, {"wobble", &FXSlotProcessor::processWobble},
    {"hall", &FXSlotProcessor::processHall},       {"ghost", &FXSlotProcessor::processGhost},
    {"grit", &FXSlotProcessor::processGrit},       {"crush", &FXSlotProcessor::processCrush},
    {"filter", &FXSlotProcessor::processFilter},   {"radio", &FXSlotProcessor::processRadio},
    {"phaser", &FXSlotProcessor::processPhaser},   {"chopper", &FXSlotProcessor::processChopper},
};

// With a mix of 1 the output holds no dry signal, so tests can compare the effect's own result
// directly.
constexpr FXSlotParams wetOnly(float param1, float param2) {
    return {param1, param2, 1.0f};
}

// The processor is taken by reference and keeps its state, so a second run on the same one carries
// on where the first ended. The method is called through a member pointer, which lets one helper
// serve all the effects.
std::vector<StereoFrame> run(FXSlotProcessor& proc, Process process,
                             const std::vector<StereoFrame>& input, const FXSlotParams& params) {
    std::vector<StereoFrame> out;
    for (const auto& frame : input)
        out.push_back((proc.*process)(frame.left, frame.right, params));
    return out;
}

bool allZero(const std::vector<float>& line) {
    return std::all_of(line.begin(), line.end(), [](float v) { return v == 0.0f; });
}

TEST(FXSlotProcessor, SizesEveryLineFromTheSampleRate) {
    struct Case {
        double rate;
        size_t delay, mod;
        std::array<size_t, 4> combs;
        std::array<size_t, 2> allpasses;
        size_t grains;
    };
    const Case cases[] = {
        {48000, 96000, 1920, {1557, 1617, 1491, 1422}, {225, 556}, 24000},
        {44100, 88200, 1764, {1430, 1485, 1369, 1306}, {206, 510}, 22050},
        {1000, 2048, 256, {32, 33, 31, 29}, {16, 16}, 1024},
    };
    for (const auto& c : cases) {
        const FXSlotProcessor proc(c.rate);
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(proc.delayMaxFrames, int64_t(c.delay));
        EXPECT_EQ(proc.modMaxFrames, int64_t(c.mod));
        EXPECT_EQ(proc.ghostMaxFrames, int64_t(c.grains));
        for (const auto* line : {&proc.delayBufL, &proc.delayBufR})
            EXPECT_EQ(line->size(), c.delay);
        for (const auto* line : {&proc.modBufL, &proc.modBufR})
            EXPECT_EQ(line->size(), c.mod);
        for (const auto* line : {&proc.ghostBufL, &proc.ghostBufR})
            EXPECT_EQ(line->size(), c.grains);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(proc.combBufL[i].size(), c.combs[i]);
            EXPECT_EQ(proc.combBufR[i].size(), c.combs[i]);
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(proc.apBufL[i].size(), c.allpasses[i]);
            EXPECT_EQ(proc.apBufR[i].size(), c.allpasses[i]);
        }
    }
}

TEST(FXSlotProcessor, ResetClearsRunningStateAndKeepsNoiseCoefficientsAndVoicePositions) {
    FXSlotProcessor proc(48000);
    const auto input = test::stereoNoise(3000, 7);
    // All twelve effects run on the same processor, so that their lines, phases and memories hold
    // something before reset is asked to clear them.
    for (const auto& entry : kProcesses)
        run(proc, entry.process, input, {0.6f, 0.4f, 0.5f});
    // Set by hand, so that the checks after the reset have a non-zero phase and a chosen effect to
    // look at.
    proc.ringPhase = 1.0f;
    proc.currentEffect = FXSlotEffect::ghost;
    // Without a running voice, the later check that none is active would prove nothing.
    ASSERT_TRUE(std::count(proc.ghostActive.begin(), proc.ghostActive.end(), true) > 0);

    // Copies are taken before the reset, to compare with what must survive it.
    const auto rng = proc.rng;
    const auto fCoeffs = proc.fCoeffs, rCoeffs = proc.rCoeffs;
    const auto start = proc.ghostStart, length = proc.ghostLen, position = proc.ghostPos;
    proc.reset();

    for (const auto* line : {&proc.delayBufL, &proc.delayBufR, &proc.modBufL, &proc.modBufR,
                             &proc.ghostBufL, &proc.ghostBufR})
        EXPECT_TRUE(allZero(*line));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(allZero(proc.combBufL[i]) && allZero(proc.combBufR[i]));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(allZero(proc.apBufL[i]) && allZero(proc.apBufR[i]));
    for (int64_t index :
         {proc.delayIdx, proc.modIdx, proc.crushCounter, proc.ghostIdx, proc.ghostSpawnCtr})
        EXPECT_EQ(index, 0);
    EXPECT_EQ(proc.combIdx, (std::array<int64_t, 4>{}));
    EXPECT_EQ(proc.apIdx, (std::array<int64_t, 2>{}));
    for (const auto* memory : {&proc.fMemL, &proc.fMemR, &proc.rMemL, &proc.rMemR})
        EXPECT_EQ(*memory, FXBiquadCoeffs::Memory{});
    for (float value :
         {proc.delayToneL, proc.delayToneR, proc.lfoPhase, proc.lfo2Phase, proc.gritToneL,
          proc.gritToneR, proc.crushHoldL, proc.crushHoldR, proc.chopPhase, proc.ringPhase})
        EXPECT_EQ(value, 0.0f);
    for (const auto* memories : {&proc.combLPL, &proc.combLPR})
        EXPECT_EQ(*memories, (std::array<float, 4>{}));
    for (const auto* memories : {&proc.phAPL, &proc.phAPR})
        EXPECT_EQ(*memories, (std::array<float, 6>{}));
    // The cached parameters go back to -1, not 0, since 0 is a valid setting. With 0, a filter set
    // to 0 after a reset would look unchanged and keep its old coefficients.
    for (float cached : {proc.cachedFP1, proc.cachedFP2, proc.cachedRP1, proc.cachedRP2})
        EXPECT_EQ(cached, -1.0f);
    EXPECT_EQ(std::count(proc.ghostActive.begin(), proc.ghostActive.end(), true), 0);

    EXPECT_EQ(proc.rng, rng);
    EXPECT_EQ(proc.fCoeffs, fCoeffs);
    EXPECT_EQ(proc.rCoeffs, rCoeffs);
    // A voice's start, length and position may keep old values because the active flags are
    // cleared. A new grain sets them again when it takes the voice.
    EXPECT_EQ(proc.ghostStart, start);
    EXPECT_EQ(proc.ghostLen, length);
    EXPECT_EQ(proc.ghostPos, position);
    EXPECT_EQ(proc.currentEffect, FXSlotEffect::ghost) << "the rack owns the effect tag";
}

TEST(FXSlotProcessor, EveryEffectBlendsDryAndWetByMix) {
    const auto input = test::stereoNoise(2000, 7);
    for (const auto& entry : kProcesses) {
        SCOPED_TRACE(entry.name);
        // Three processors start from the same state and get the same input, so the mix is the one
        // difference between them. This also requires that the mix does not feed back into an
        // effect's state, or the wet parts would drift apart.
        FXSlotProcessor wet(48000), blended(48000), dry(48000);
        const auto wetOut = run(wet, entry.process, input, wetOnly(0.3f, 0.7f));
        const auto blendedOut = run(blended, entry.process, input, {0.3f, 0.7f, 0.25f});
        const auto dryOut = run(dry, entry.process, input, {0.3f, 0.7f, 0.0f});
        for (size_t i = 0; i < input.size(); ++i) {
            // A mix of 0 has to return the input exactly, so this compares without a tolerance.
            EXPECT_EQ(dryOut[i], input[i]);
            EXPECT_FLOAT_EQ(blendedOut[i].left, 0.75f * input[i].left + 0.25f * wetOut[i].left);
            EXPECT_FLOAT_EQ(blendedOut[i].right, 0.75f * input[i].right + 0.25f * wetOut[i].right);
        }
    }
}

TEST(FXSlotProcessor, DelayEchoesAfterItsTime) {
    // The time parameter runs from 10 ms, which is 480 frames at 48000 Hz, to 0.5 s, which is
    // 24000 frames.
    for (auto [time, echoFrame] : {std::pair{0.0f, 480}, std::pair{1.0f, 24000}}) {
        FXSlotProcessor proc(48000);
        std::vector<StereoFrame> impulse(echoFrame + 2);
        impulse[0] = {0.5f, -0.5f};
        const auto out = run(proc, &FXSlotProcessor::processDelay, impulse, wetOnly(time, 0.0f));
        // Looks for the first frame that isn't silent, which also proves that nothing comes out
        // before the echo, not even the dry impulse.
        const auto first =
            std::find_if(out.begin(), out.end(), [](StereoFrame f) { return f.left != 0.0f; });
        EXPECT_EQ(first - out.begin(), echoFrame);
        // With the second parameter at 0 the first echo comes back at 0.15 of the input: 0.15 *
        // 0.5 = 0.075. The opposite sign on the right shows that the channels stay apart.
        EXPECT_FLOAT_EQ(out[echoFrame].left, 0.15f * 0.5f);
        EXPECT_FLOAT_EQ(out[echoFrame].right, -0.15f * 0.5f);
    }
}

TEST(FXSlotProcessor, ChorusAtTheTroughReturnsThePreviousInput) {
    FXSlotProcessor proc(48000);
    // The phase step of one frame at the slowest speed, 0.1 Hz, about 0.000013 radians. The
    // expression must match the effect's own for the phase to land where the test wants it.
    const float step = 0.1f * 2.0f * std::numbers::pi_v<float> / 48000.0f;
    proc.lfoPhase = 1.5f * std::numbers::pi_v<float> - step; // the next frame lands on s = -1
    const auto params = wetOnly(0.0f, 1.0f);
    proc.processChorus(0.25f, -0.5f, params);
    // At the trough the delay is exactly one frame. The phase moves so little per frame that the
    // sine still rounds to -1 for the next two calls, so each returns the input of the call before
    // it without interpolation.
    EXPECT_EQ(proc.processChorus(0.75f, 0.125f, params), (StereoFrame{0.25f, -0.5f}));
    EXPECT_EQ(proc.processChorus(0.0f, 0.0f, params), (StereoFrame{0.75f, 0.125f}));
}

TEST(FXSlotProcessor, HallIsMonoAndCancelsOppositeChannels) {
    FXSlotProcessor proc(48000);
    for (const auto& frame :
         run(proc, &FXSlotProcessor::processHall, test::stereoNoise(6000, 7), wetOnly(0.9f, 0.2f)))
        ASSERT_EQ(frame.left, frame.right);

    // Without this the tail of the first noise would still ring in the combs, and the exact zeros
    // below would fail.
    proc.reset();
    // The right channel is the left one negated, so their sum is exactly 0 in each frame and
    // nothing enters the reverb.
    std::vector<StereoFrame> opposite;
    for (const auto& frame : test::stereoNoise(6000, 11))
        opposite.push_back({frame.left, -frame.left});
    for (const auto& frame :
         run(proc, &FXSlotProcessor::processHall, opposite, wetOnly(0.9f, 0.2f)))
        ASSERT_EQ(frame, (StereoFrame{0.0f, 0.0f}));
}

TEST(FXSlotProcessor, GhostStartsAGrainAtOnceAndDropsSpawnsWhileAllVoicesRun) {
    FXSlotProcessor proc(48000);
    const auto params = wetOnly(1.0f, 0.0f); // grains of 0.3 s every 0.02 s: 8 spawns < 1 grain
    // 0.02 s at 48000 Hz is 960 frames between spawns.
    const int64_t spacing = 960;

    proc.processGhost(0.5f, 0.5f, params);
    ASSERT_TRUE(proc.ghostActive[0]);
    EXPECT_EQ(proc.ghostStart[0], 0);
    EXPECT_EQ(proc.ghostSpawnCtr, spacing);
    // The next two checks guard the numbers used below: voice 0 must still be playing at the ninth
    // spawn, frame 7680, and be finished by the sixteenth, frame 14400.
    const int64_t length = proc.ghostLen[0];
    ASSERT_GT(length, 8 * spacing);
    ASSERT_LT(length, 15 * spacing);

    auto busy = [&] { return std::count(proc.ghostActive.begin(), proc.ghostActive.end(), true); };
    int64_t frame = 1;
    // Spawns at frames 960 to 6720 fill voices 1 to 7. The one at frame 7680 finds all eight busy
    // and is dropped.
    for (; frame <= 8 * spacing; ++frame)
        proc.processGhost(0.0f, 0.0f, params);
    EXPECT_EQ(busy(), 8);
    EXPECT_EQ(proc.ghostStart[7], 7 * spacing);
    EXPECT_EQ(proc.ghostSpawnCtr, spacing) << "the dropped spawn still restarts the countdown";

    // Voice 0 ends after `length` frames; the next spawn after that reuses it.
    for (; frame <= 15 * spacing; ++frame)
        proc.processGhost(0.0f, 0.0f, params);
    // The spawns between frames 7680 and 13440 were all dropped. At 14400 voice 0 is free again,
    // and its position is 1 because that frame has already been played.
    EXPECT_EQ(proc.ghostStart[0], 15 * spacing);
    EXPECT_EQ(proc.ghostPos[0], 1);
}

TEST(FXSlotProcessor, GhostPlaysItsGrainBackwardsUnderAWindow) {
    FXSlotProcessor proc(1000);
    const auto params = wetOnly(0.0f, 1.0f); // 64-frame grains, one about every 150 frames
    // Frame i holds i + 1, so an output sample tells which input frame it was read from, and none
    // of the frames is 0.
    std::vector<StereoFrame> ramp(300);
    for (int i = 0; i < 300; ++i)
        ramp[i] = {float(i + 1), -float(i + 1)};
    proc.processGhost(ramp[0].left, ramp[0].right, params);
    // After frame 0 the counter holds the distance to the next spawn, which is therefore also the
    // index of the frame where it starts.
    const int64_t born = proc.ghostSpawnCtr; // the next grain starts at this frame
    // Holds one empty frame in place of frame 0, which has already been processed, so that an
    // index into out is also a frame number.
    std::vector<StereoFrame> out = {{}};
    for (int64_t i = 1; i <= born + 64; ++i)
        out.push_back(proc.processGhost(ramp[i].left, ramp[i].right, params));

    // At step p the grain reads the input of frame born - p, under a Hann window.
    EXPECT_EQ(out[born - 1], (StereoFrame{0, 0})) << "the first grain has ended";
    EXPECT_EQ(out[born], (StereoFrame{0, 0})) << "the window starts closed";
    // The window is 0.5 * (1 - cos(2 * pi * p / 64)). At step 16 that is 0.5 and at step 32 it is
    // 1, so the grain's middle comes through at full level.
    EXPECT_FLOAT_EQ(out[born + 16].left, 0.5f * float(born + 1 - 16));
    EXPECT_FLOAT_EQ(out[born + 32].left, float(born + 1 - 32));
    EXPECT_FLOAT_EQ(out[born + 32].right, -float(born + 1 - 32));
    EXPECT_EQ(std::count(proc.ghostActive.begin(), proc.ghostActive.end(), true), 0)
        << "the grain ends after 64 frames";
}

TEST(FXSlotProcessor, FilterClampsItsCutoffAndPicksTheTypeByThreshold) {
    FXSlotProcessor slow(16000);
    slow.processFilter(0, 0, wetOnly(1.0f, 0.0f));
    // The highest setting asks for more than this rate can carry, so the cutoff is held at 7200
    // Hz, which is 0.45 of 16000. Comparing for equality needs the same float arithmetic as the
    // filter, including 1.414 as the divisor.
    const float w = 2.0f * std::numbers::pi_v<float> * 7200.0f / 16000.0f;
    EXPECT_EQ(slow.fCoeffs, FXBiquadCoeffs::lowPass(w, std::sin(w) / 1.414f));

    enum Kind { low, band, high };
    // The type changes between 0.32 and 0.33 and again between 0.66 and 0.67, so the values on
    // both sides of each step are tried.
    for (auto [type, kind] :
         {std::pair{0.0f, low}, std::pair{0.32f, low}, std::pair{0.33f, band},
          std::pair{0.66f, band}, std::pair{0.67f, high}, std::pair{1.0f, high}}) {
        SCOPED_TRACE(type);
        FXSlotProcessor proc(48000);
        proc.processFilter(0, 0, wetOnly(0.5f, type));
        const auto& c = proc.fCoeffs;
        // The numerator tells the types apart: b0, 2 * b0, b0 for low pass, b0, -2 * b0, b0 for
        // high pass, and b0, 0, -b0 for band pass.
        EXPECT_FLOAT_EQ(c.b2, kind == band ? -c.b0 : c.b0);
        EXPECT_FLOAT_EQ(c.b1, kind == low ? 2 * c.b0 : kind == high ? -2 * c.b0 : 0.0f);
        if (kind == band) {
            // Works back from the normalised coefficients to the Q. As b0 = alpha / (1 + alpha),
            // alpha is b0 / (1 - b0). As a1 = -2 * cos(w) / (1 + alpha), the cosine follows, and Q
            // is sin(w) / (2 * alpha).
            const double alpha = c.b0 / (1.0 - c.b0);
            const double cosW = -c.a1 * (1.0 + alpha) / 2.0;
            EXPECT_NEAR(std::sqrt(1.0 - cosW * cosW) / (2.0 * alpha), 2.0, 1e-3) << "Q";
        }
    }
}

TEST(FXSlotProcessor, FilterAndRadioRecomputeCoefficientsOnlyWhenAParameterChanges) {
    FXSlotProcessor proc(48000);
    // Coefficients that no setting would produce. If they are still there after a call, the effect
    // did not compute new ones. The input is silence, so they make no sound.
    const FXBiquadCoeffs marker{9, 9, 9, 9, 9};
    const auto params = wetOnly(0.4f, 0.5f);
    proc.processFilter(0, 0, params);
    proc.processRadio(0, 0, params);
    proc.fCoeffs = proc.rCoeffs = marker;
    proc.processFilter(0, 0, params);
    proc.processRadio(0, 0, params);
    EXPECT_EQ(proc.fCoeffs, marker);
    EXPECT_EQ(proc.rCoeffs, marker);

    // The next float after 0.4 is the smallest possible change, so the cached parameters must be
    // compared exactly and not within a tolerance.
    const auto nudged = wetOnly(std::nextafter(0.4f, 1.0f), 0.5f);
    proc.processFilter(0, 0, nudged);
    proc.processRadio(0, 0, nudged);
    EXPECT_NE(proc.fCoeffs, marker);
    EXPECT_NE(proc.rCoeffs, marker);

    proc.fCoeffs = proc.rCoeffs = marker;
    // The parameters stay the same here. New coefficients appear because reset cleared the cached
    // values.
    proc.reset();
    proc.processFilter(0, 0, nudged);
    proc.processRadio(0, 0, nudged);
    EXPECT_NE(proc.fCoeffs, marker);
    EXPECT_NE(proc.rCoeffs, marker);
}

TEST(FXSlotProcessor, RadioNoiseShrinksWithBandwidthAndKeepsRunningAcrossResets) {
    const std::vector<StereoFrame> silence(4000);
    // At full bandwidth no noise is added, so silence stays exactly silent.
    FXSlotProcessor wide(48000);
    for (const auto& frame :
         run(wide, &FXSlotProcessor::processRadio, silence, wetOnly(0.5f, 1.0f)))
        ASSERT_EQ(frame, (StereoFrame{0, 0}));

    FXSlotProcessor narrow(48000);
    const auto out = run(narrow, &FXSlotProcessor::processRadio, silence, wetOnly(0.5f, 0.0f));
    float loudest = 0;
    for (const auto& frame : out) {
        ASSERT_EQ(frame.left, frame.right);
        loudest = std::max(loudest, std::abs(frame.left));
    }
    // At the narrowest setting the noise stays within 0.2, and over 4000 frames it must come close
    // to that peak. Both channels get the same noise sample.
    EXPECT_LE(loudest, 0.2f);
    EXPECT_GT(loudest, 0.19f);

    FXSlotProcessor resetHalfway(48000);
    const std::vector<StereoFrame> half(silence.begin(), silence.begin() + 2000);
    run(resetHalfway, &FXSlotProcessor::processRadio, half, wetOnly(0.5f, 0.0f));
    resetHalfway.reset();
    const auto resumed =
        run(resetHalfway, &FXSlotProcessor::processRadio, half, wetOnly(0.5f, 0.0f));
    // The resumed half equals frames 2000 to 3999 of the unbroken run. That holds because the
    // noise generator survives the reset and nothing that reset clears affects the noise.
    EXPECT_TRUE(std::equal(resumed.begin(), resumed.end(), out.begin() + 2000));
}

TEST(FXSlotProcessor, CrushSnapsToItsScaleAndHoldsEachValue) {
    FXSlotProcessor proc(48000);
    // The coarsest scale has steps of 0.5, and halves round away from zero: 0.3 / 0.5 = 0.6 goes
    // to 0.5, -0.25 goes to -0.5, and 1.3 / 0.5 = 2.6 goes to 1.5, so values above 1 aren't
    // clipped. Each result is held for one more frame, which is why the second, fourth and sixth
    // inputs leave no trace.
    const std::vector<StereoFrame> input = {{0.3f, -0.25f}, {0.9f, 0.9f}, {-0.25f, 0.74f},
                                            {0.1f, 0.1f},   {1.3f, 0.2f}, {0.0f, 0.0f}};
    const std::vector<StereoFrame> expected = {{0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f},
                                               {-0.5f, 0.5f}, {1.5f, 0.0f},  {1.5f, 0.0f}};
    EXPECT_EQ(run(proc, &FXSlotProcessor::processCrush, input, wetOnly(1.0f, 0.0f)), expected);

    FXSlotProcessor longHold(48000); // Resample 1: each value held for ten more frames
    std::vector<StereoFrame> ramp(22);
    for (int i = 0; i < 22; ++i)
        ramp[i] = {float(i), float(i)};
    const auto held = run(longHold, &FXSlotProcessor::processCrush, ramp, wetOnly(0.0f, 1.0f));
    // New values are taken at frames 0 and 11, so frame 10 still has the first and frame 21 is the
    // last to hold the second.
    EXPECT_EQ(held[10].left, 0.0f);
    EXPECT_EQ(held[11].left, 11.0f);
    EXPECT_EQ(held[21].left, 11.0f);
}

TEST(FXSlotProcessor, ChopperDutyDecidesHowMuchOfTheCycleIsOpen) {
    // A lower duty value keeps the gate open longer: about half the cycle at 0.5 and about 0.7 of
    // it at 0. The ranges leave room for the soft edges of the gate.
    for (auto [duty, low, high] : {std::tuple{0.5f, 0.45, 0.55}, std::tuple{0.0f, 0.65, 0.75}}) {
        FXSlotProcessor proc(1000);
        const std::vector<StereoFrame> ones(2000, {1.0f, 1.0f}); // one cycle at 0.5 Hz
        const auto out = run(proc, &FXSlotProcessor::processChopper, ones, wetOnly(0.0f, duty));
        // A frame counts as open above half level, which puts the border in the middle of each
        // edge. The two sides must also match, so a gate that treated them differently would fail.
        const auto open = std::count_if(out.begin(), out.end(), [](StereoFrame f) {
            return f.left > 0.5f && f.left == f.right;
        });
        EXPECT_GT(open / 2000.0, low) << duty;
        EXPECT_LT(open / 2000.0, high) << duty;
    }
}

TEST(FXSlotProcessor, GritAtRestIsAGentleClipIntoASlowOnePole) {
    FXSlotProcessor proc(48000);
    // The filter starts at 0, so its first output is its coefficient times the clipped input. On
    // the left, 0.5 passes the clip unchanged and gives 0.01. On the right, 2.0 is clipped to 1.0,
    // and 0.02 stays in the filter's memory.
    EXPECT_FLOAT_EQ(proc.processGrit(0.5f, 2.0f, wetOnly(0.0f, 1.0f)).left, 0.02f * 0.5f);
    EXPECT_FLOAT_EQ(proc.gritToneR, 0.02f * 1.0f);
}

} // namespace
} // namespace kr
