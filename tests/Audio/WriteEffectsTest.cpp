/*
 * Checks the effects applied to audio while it is written to tape, along with their names, their
 * JSON form and the low-pass filter. Most sound tests switch on a single stage, push a short input
 * through the processor frame by frame and compare the output with the stage's formula. The
 * processor keeps delay lines, held samples and a random state between frames, so tests start from
 * a fresh one unless they examine that state. Two amounts from 0 to 1, sane and mess, control each
 * stage.
 */
#include "Audio/BiquadLP.h"
#include "Audio/WriteFXKind.h"
#include "Audio/WriteVuzuzoveDSP.h"
#include "Audio/WriteVuzuzoveSettings.h"

#include <bit>
#include <cmath>
#include <complex>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <vector>

namespace kr {
namespace {

constexpr double kRate = 48000;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The other stages keep their default of being disabled, so the output shows the chosen stage
// alone.
WriteVuzuzoveSettings only(WriteFXKind kind, float sane, float mess) {
    WriteVuzuzoveSettings settings;
    settings.stage(kind) = {.enabled = true, .sane = sane, .mess = mess};
    return settings;
}

// The state stays in dsp, so consecutive calls with the same processor continue one stream. Tests
// that switch settings midway depend on this.
std::vector<StereoFrame> run(WriteVuzuzoveDSP& dsp, const WriteVuzuzoveSettings& settings,
                             const std::vector<StereoFrame>& input, double rate = kRate) {
    std::vector<StereoFrame> output;
    for (auto frame : input)
        output.push_back(dsp.process(frame.left, frame.right, settings, rate));
    return output;
}

// Needs at least one frame, as it writes to the first. The opposite signs reveal a stage that
// mixes up the channels or treats them differently.
std::vector<StereoFrame> impulse(size_t frames) {
    std::vector<StereoFrame> input(frames);
    input[0] = {1.0f, -1.0f};
    return input;
}

TEST(WriteFXKind, NamesAndHelpTexts) {
    const char* expected[][3] = {
        {"attenuation", "Attenuation", "Volume reduction per layer pass"},
        {"toneLoss", "Tone Loss", "High-frequency roll-off (tape aging)"},
        {"hiss", "Hiss", "Analog noise injection"},
        {"saturate", "Saturation", "Soft clipping / tape warmth"},
        {"warp", "Warp", "Pitch flutter and wow"},
        {"smear", "Smear", "Sample averaging / blur"},
        {"crush", "Crunch", "Bit-depth reduction / digital grit"},
    };
    for (size_t i = 0; i < kAllWriteFXKinds.size(); ++i) {
        const WriteFXKind kind = kAllWriteFXKinds[i];
        // The numeric order of the kinds is fixed here, because other tests use the value as an
        // index into their tables.
        EXPECT_EQ(static_cast<size_t>(kind), i);
        EXPECT_EQ(rawValue(kind), expected[i][0]);
        EXPECT_EQ(displayName(kind), expected[i][1]);
        EXPECT_EQ(helpText(kind), expected[i][2]);
        EXPECT_EQ(writeFXKindFromRaw(expected[i][0]), kind);
    }
    // Parsing accepts the raw name "crush" but not the display name. For this kind the two differ
    // in more than capitals.
    EXPECT_EQ(writeFXKindFromRaw("Crunch"), std::nullopt);
}

TEST(WriteVuzuzoveSettings, DefaultsAndStageAddressing) {
    WriteVuzuzoveSettings settings;
    EXPECT_FALSE(settings.autoAttenuate);
    const float sane[] = {0.2f, 0.2f, 0.1f, 0.15f, 0.1f, 0.1f, 0.0f};
    for (WriteFXKind kind : kAllWriteFXKinds) {
        EXPECT_EQ(settings.stage(kind), (WriteFXStage{false, sane[size_t(kind)], 0.0f}))
            << rawValue(kind);
    }
    // stage() returns a reference to the named member, so a write through it must show up in warp.
    settings.stage(WriteFXKind::warp).mess = 0.5f;
    EXPECT_EQ(settings.warp.mess, 0.5f);
}

TEST(WriteVuzuzoveSettings, JsonRoundTripAndStrictKeys) {
    WriteVuzuzoveSettings settings;
    settings.autoAttenuate = true;
    for (WriteFXKind kind : kAllWriteFXKinds) {
        const float k = static_cast<float>(kind);
        // Eighths are exact in binary, so the round trip through JSON can be compared with ==.
        // Tone loss is kind 1 and gets 0.125 and 0.875. Hiss alone is disabled, which shows that
        // both values of the flag survive.
        settings.stage(kind) = {kind != WriteFXKind::hiss, k / 8, 1 - k / 8};
    }
    nlohmann::json j = settings;
    // Seven stages plus autoAttenuate.
    EXPECT_EQ(j.size(), 8u);
    EXPECT_EQ(j["toneLoss"], (nlohmann::json{{"enabled", true}, {"sane", 0.125}, {"mess", 0.875}}));
    // Unknown keys are ignored at both levels, while a missing key or a wrong type must throw, as
    // the breakages below show.
    j["extra"] = 1;
    j["smear"]["extra"] = "ignored";
    const auto decoded = j.get<WriteVuzuzoveSettings>();
    EXPECT_TRUE(decoded.autoAttenuate);
    for (WriteFXKind kind : kAllWriteFXKinds) {
        EXPECT_EQ(decoded.stage(kind), settings.stage(kind)) << rawValue(kind);
    }

    // Covers a missing stage, a missing flag, a missing amount, and values of the wrong type. The
    // number 1 is not accepted as a boolean, nor the string "0.5" as a number.
    std::vector<std::function<void(nlohmann::json&)>> breakages = {
        [](auto& j) { j.erase("crush"); },
        [](auto& j) { j.erase("autoAttenuate"); },
        [](auto& j) { j["hiss"].erase("mess"); },
        [](auto& j) { j["hiss"]["enabled"] = 1; },
        [](auto& j) { j["warp"]["sane"] = "0.5"; },
        [](auto& j) { j["autoAttenuate"] = nullptr; },
        [](auto& j) { j["saturate"] = nlohmann::json::array(); },
        [](auto& j) { j = nlohmann::json::parse("[1, 2]"); },
    };
    for (size_t i = 0; i < breakages.size(); ++i) {
        // Each breakage starts from an intact document, so a throw can be traced to that one
        // change.
        nlohmann::json broken = settings;
        breakages[i](broken);
        EXPECT_THROW(broken.get<WriteVuzuzoveSettings>(), nlohmann::json::exception) << i;
    }
}

TEST(WriteVuzuzoveDSP, AllStagesOffReturnTheInputAndTouchNoState) {
    WriteVuzuzoveDSP dsp;
    WriteVuzuzoveSettings busy;
    for (WriteFXKind kind : kAllWriteFXKinds)
        busy.stage(kind) = {true, 0.6f, 0.4f};
    // Fills the delay lines and moves the random state, so that a change of state by the
    // switched-off chain has something to disturb.
    run(dsp, busy, impulse(300));
    const WriteVuzuzoveDSP::State before = dsp.state();

    WriteVuzuzoveSettings off = busy;
    // Automatic attenuation is not a stage: with the stages off it must not alter the signal.
    off.autoAttenuate = true;
    for (WriteFXKind kind : kAllWriteFXKinds)
        off.stage(kind).enabled = false;
    const float inputs[] = {0.3f, -0.0f, kNaN, 1e30f, -std::numeric_limits<float>::infinity()};
    for (float in : inputs) {
        const StereoFrame out = dsp.process(in, -in, off, kRate);
        // Compares bits, because NaN is unequal to itself and -0.0 equals 0.0. With ==, the first
        // would fail although correct, and a lost sign would go unnoticed.
        EXPECT_EQ(std::bit_cast<uint32_t>(out.left), std::bit_cast<uint32_t>(in));
        EXPECT_EQ(std::bit_cast<uint32_t>(out.right), std::bit_cast<uint32_t>(-in));
    }
    // NaN and infinity went through as well. With no stage on they must not trigger the reset that
    // the next test describes.
    EXPECT_TRUE(dsp.state() == before);
}

// One stage at a time from a fresh processor, at 48 kHz.

// A NaN that reaches a stage's memory would stay there; the chain starts
// afresh instead, and that frame is silent.
TEST(WriteVuzuzoveDSP, ANonFiniteFrameResetsTheState) {
    WriteVuzuzoveSettings settings;
    for (WriteFXKind kind : kAllWriteFXKinds)
        settings.stage(kind).enabled = true;
    WriteVuzuzoveDSP dsp;
    run(dsp, settings, impulse(500));
    // Makes sure there is something to reset; with a state that was still fresh the last check
    // would prove nothing.
    ASSERT_NE(dsp.state(), WriteVuzuzoveDSP::State{});
    // One bad channel is enough: the right input is a valid 1.0, yet both outputs are silent.
    EXPECT_EQ(dsp.process(kNaN, 1.0f, settings, kRate), StereoFrame{});
    EXPECT_EQ(dsp.state(), WriteVuzuzoveDSP::State{});
}
TEST(WriteVuzuzoveDSP, StageFormulas) {
    // Coefficient of a one-pole low-pass, 1 - exp(-2π·f/rate). At 55 Hz it is about 0.0072, so the
    // first frame of a step barely gets through. At 18 kHz it is about 0.905.
    const float floorCoefficient = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * 55 / 48000);
    const float topCoefficient = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * 18000 / 48000);
    struct Case {
        const char* name;
        WriteVuzuzoveSettings settings;
        std::vector<StereoFrame> input;
        std::function<void(const std::vector<StereoFrame>&)> check;
    };
    const Case cases[] = {
        {"attenuation at 0/0 is unity",
         only(WriteFXKind::attenuation, 0, 0),
         {{0.8f, -0.4f}},
         [](auto& out) {
             EXPECT_EQ(out[0], (StereoFrame{0.8f, -0.4f}));
         }},
        {"attenuation at 1/1 multiplies by 0.01",
         only(WriteFXKind::attenuation, 1, 1),
         {{0.8f, -0.4f}},
         [](auto& out) {
             // The two amounts multiply: sane at 1 leaves 0.5 and mess at 1 leaves 0.02, together
             // 0.01, so 0.8 becomes 0.008.
             EXPECT_FLOAT_EQ(out[0].left, 0.008f);
             EXPECT_FLOAT_EQ(out[0].right, -0.004f);
         }},
        {"attenuation: sane alone halves",
         only(WriteFXKind::attenuation, 1, 0),
         {{0.8f, 0}},
         [](auto& out) { EXPECT_FLOAT_EQ(out[0].left, 0.4f); }},
        {"attenuation: mess alone leaves 0.02",
         only(WriteFXKind::attenuation, 0, 1),
         {{1, 0}},
         [](auto& out) { EXPECT_FLOAT_EQ(out[0].left, 0.02f); }},
        {"tone loss floor at 55 Hz",
         only(WriteFXKind::toneLoss, 1, 1),
         {{1, 0.5f}},
         [&](auto& out) {
             EXPECT_FLOAT_EQ(out[0].left, floorCoefficient);
             EXPECT_FLOAT_EQ(out[0].right, 0.5f * floorCoefficient);
         }},
        {"tone loss at 18 kHz",
         only(WriteFXKind::toneLoss, 0, 0),
         {{1, 1}, {1, 1}},
         [&](auto& out) {
             EXPECT_FLOAT_EQ(out[0].left, topCoefficient);
             // The second frame adds the coefficient's share of what is still missing: 0.905 +
             // 0.905 x 0.095 is about 0.991.
             EXPECT_FLOAT_EQ(out[1].left, topCoefficient + topCoefficient * (1 - topCoefficient));
         }},
        {"saturation passes 0.5 and caps 10",
         only(WriteFXKind::saturate, 0, 0),
         {{0.5f, -10}, {10, -0.5f}},
         [](auto& out) {
             // At 0/0 values within ±1 pass unchanged and larger ones stop at the limit, so -10
             // becomes -1.
             EXPECT_EQ(out[0], (StereoFrame{0.5f, -1.0f}));
             EXPECT_EQ(out[1], (StereoFrame{1.0f, -0.5f}));
         }},
        {"saturation drive and make-up",
         only(WriteFXKind::saturate, 1, 0),
         {{0.1f, 0}},
         [](auto& out) { EXPECT_FLOAT_EQ(out[0].left, 0.4f / 1.8f); }},
        {"warp at 0/0 mixes 12 % of a 1-2 frame delay", only(WriteFXKind::warp, 0, 0), impulse(4),
         [](auto& out) {
             EXPECT_FLOAT_EQ(out[0].left, 0.88f);
             EXPECT_FLOAT_EQ(out[0].right, -0.88f);
             // The delay lies between one and two frames, and interpolation spreads the echo over
             // both. How it is split depends on the modulation, so just the sum of 0.12 is
             // checked.
             EXPECT_FLOAT_EQ(out[1].left + out[2].left, 0.12f);
             EXPECT_EQ(out[3].left, 0.0f);
         }},
        {"warp at 1/1 caps the wet share at 0.95 and stays within 49 frames",
         only(WriteFXKind::warp, 1, 1), impulse(128),
         [](auto& out) {
             EXPECT_FLOAT_EQ(out[0].left, 0.05f);
             float echoes = 0;
             for (size_t i = 1; i < out.size(); ++i) {
                 // Position 49 is the last that may hold an echo; from 50 on, silence is exact.
                 if (i > 49) {
                     EXPECT_EQ(out[i].left, 0.0f) << i;
                 }
                 echoes += out[i].left;
             }
             EXPECT_FLOAT_EQ(echoes, 0.95f);
         }},
        {"smear at 1/1 echoes after 1,252 frames at 0.98", only(WriteFXKind::smear, 1, 1),
         impulse(1300),
         [](auto& out) {
             EXPECT_EQ(out[0], (StereoFrame{1, -1}));
             for (size_t i = 1; i < out.size(); ++i) {
                 // The 1,300 frames reach past the first echo but not to twice the delay, so a
                 // single non-zero frame is expected after the impulse.
                 const float expected = i == 1252 ? 0.98f : 0.0f;
                 ASSERT_FLOAT_EQ(out[i].left, expected) << i;
                 ASSERT_FLOAT_EQ(out[i].right, -expected) << i;
             }
         }},
        {"smear at 0/0 passes the input",
         only(WriteFXKind::smear, 0, 0),
         {{0.3f, 0.2f}, {0.1f, 0}, {0.7f, 0.6f}},
         [](auto& out) {
             EXPECT_EQ(out[2], (StereoFrame{0.7f, 0.6f}));
         }},
        {"crush at 1/1: whole numbers, each held 45 times", only(WriteFXKind::crush, 1, 1),
         [] {
             std::vector<StereoFrame> in(90, {0.6f, 0.4f});
             // Frame 45 is the first one taken after a hold. The frames behind it are 0.6 again,
             // so without holding the output would return to 1 at once.
             in[45] = {1.7f, -0.4f};
             return in;
         }(),
         [](auto& out) {
             for (size_t i = 0; i < 45; ++i)
                 ASSERT_EQ(out[i], (StereoFrame{1, 0})) << i;
             // 1.7 rounds to 2 and stays for 45 frames. -0.4 rounds to negative zero, which ==
             // treats like 0.
             for (size_t i = 45; i < 90; ++i)
                 ASSERT_EQ(out[i], (StereoFrame{2, -0.0f})) << i;
         }},
        {"crush at 0/0 quantises the first frame and drops every second",
         only(WriteFXKind::crush, 0, 0),
         {{0.1f, -0.1f}, {0.9f, 0.9f}, {0.25f, 0}},
         [](auto& out) {
             // The step is 1/32768: 0.1 x 32768 = 3276.8 rounds to 3277. The second frame repeats
             // this value although its input is 0.9, and 0.25 is a whole number of steps and
             // passes unchanged.
             EXPECT_EQ(out[0].left, 3277.0f / 32768.0f);
             EXPECT_EQ(out[0].right, -3277.0f / 32768.0f);
             EXPECT_EQ(out[1], out[0]);
             EXPECT_EQ(out[2], (StereoFrame{0.25f, 0}));
         }},
        {"amounts are clamped, NaN counts as 1",
         only(WriteFXKind::attenuation, kNaN, -3),
         {{1, 1}},
         [](auto& out) { EXPECT_FLOAT_EQ(out[0].left, 0.5f); }},
        {"amounts above 1 are clamped",
         only(WriteFXKind::attenuation, 5, 0),
         {{1, 1}},
         [](auto& out) { EXPECT_FLOAT_EQ(out[0].left, 0.5f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own processor, so delayed or held samples of one cannot leak into the
        // next.
        auto dsp = std::make_unique<WriteVuzuzoveDSP>();
        c.check(run(*dsp, c.settings, c.input));
    }
}

TEST(WriteVuzuzoveDSP, HissIsSeededAndSmall) {
    const auto settings = only(WriteFXKind::hiss, 0, 0);
    auto first = std::make_unique<WriteVuzuzoveDSP>();
    auto second = std::make_unique<WriteVuzuzoveDSP>();
    const std::vector<StereoFrame> silence(1000);
    const auto a = run(*first, settings, silence);
    // Two new processors start from the same seed, so equal settings give equal noise. Tests can
    // rely on this, and two runs sound alike.
    EXPECT_EQ(a, run(*second, settings, silence));
    bool leftDiffersFromRight = false;
    for (auto frame : a) {
        ASSERT_LE(std::fabs(frame.left), 0.0003f);
        ASSERT_LE(std::fabs(frame.right), 0.0003f);
        leftDiffersFromRight |= frame.left != frame.right;
    }
    EXPECT_TRUE(leftDiffersFromRight);
    EXPECT_NE(a[0].left, a[1].left);

    // The first frame uses the first two xorshift steps from 0x1234ABCD.
    auto step = [](uint32_t v) {
        // The shifts 13, 17 and 5 form the 32-bit xorshift generator. A state of 0 would stay 0
        // for good, so the seed must differ from it.
        v ^= v << 13;
        v ^= v >> 17;
        return v ^ (v << 5);
    };
    const uint32_t u1 = step(305441741u);
    // The low 24 bits divided by 16,777,215 give 0 to 1, stretched to -1 to 1 and scaled by
    // 0.0003, the hiss level at 0/0.
    EXPECT_FLOAT_EQ(a[0].left, 0.0003f * (2.0f * float(u1 & 0xFFFFFF) / 16777215.0f - 1.0f));
    uint32_t rng = 305441741u;
    for (int i = 0; i < 2 * 1000; ++i)
        rng = step(rng);
    EXPECT_EQ(first->state().rng, rng) << "two steps per frame";
}

TEST(WriteVuzuzoveDSP, SampleRateBelowOneCountsAsOne) {
    const auto settings = only(WriteFXKind::toneLoss, 0.5f, 0);
    auto reference = std::make_unique<WriteVuzuzoveDSP>();
    const auto expected = run(*reference, settings, impulse(3), 1.0);
    // The rate ends up as a divisor in the filter coefficient, so zero, negative and NaN rates
    // need a floor. The results must equal those at rate 1 exactly.
    for (double rate : {0.0, -48000.0, 0.5, std::numeric_limits<double>::quiet_NaN()}) {
        auto dsp = std::make_unique<WriteVuzuzoveDSP>();
        EXPECT_EQ(run(*dsp, settings, impulse(3), rate), expected) << rate;
    }
}

TEST(WriteVuzuzoveDSP, AStageSwitchedOffFreezesAndResumes) {
    auto dsp = std::make_unique<WriteVuzuzoveDSP>();
    auto on = only(WriteFXKind::smear, 1, 1);
    auto off = on;
    off.smear.enabled = false;
    // Attenuation at unity keeps the chain running while smear is off.
    off.attenuation = {true, 0, 0};
    run(*dsp, on, impulse(100));
    const auto frozen = dsp->state();
    // These 500 frames of 0.5 must not enter the smear memory; otherwise they would come back as
    // echoes after smear is switched on again.
    const auto passed = run(*dsp, off, std::vector<StereoFrame>(500, {0.5f, 0.5f}));
    EXPECT_EQ(passed.back(), (StereoFrame{0.5f, 0.5f}));
    EXPECT_TRUE(dsp->state() == frozen);
    // The echo of the impulse arrives 1,252 active frames after it, not 1,252 calls.
    const auto resumed = run(*dsp, on, std::vector<StereoFrame>(1200));
    // 100 active frames ran before the pause, so index 1152 of the second run is active frame 1252
    // counted from the impulse.
    EXPECT_FLOAT_EQ(resumed[1152].left, 0.98f);
}

TEST(BiquadLP, LowPassAtASixthOfTheRate) {
    BiquadLP lp(8000, 48000);
    // The feed-forward weights stand in the ratio 1 : 2 : 1, which puts a double zero at half the
    // sample rate.
    EXPECT_EQ(lp.b2, lp.b0);
    EXPECT_FLOAT_EQ(lp.b1, 2 * lp.b0);
    // Evaluates the transfer function on the unit circle. Here z stands for a delay of one sample,
    // hence the negative angle, and the leading 1.0 below is the normalised a0.
    auto gain = [&](double hz) {
        const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hz / 48000);
        return std::abs((double(lp.b0) + double(lp.b1) * z + double(lp.b2) * z * z) /
                        (1.0 + double(lp.a1) * z + double(lp.a2) * z * z));
    };
    EXPECT_NEAR(gain(0), 1.0, 1e-6);
    // At the cutoff the gain is 1/√2, about -3 dB.
    EXPECT_NEAR(gain(8000), std::numbers::sqrt2 / 2, 1e-6);
    EXPECT_NEAR(gain(23999.9), 0.0, 1e-3);

    // Direct form I: impulse response b0, then b1 - a1·b0.
    EXPECT_EQ(lp.process(1), lp.b0);
    EXPECT_FLOAT_EQ(lp.process(0), lp.b1 - lp.a1 * lp.b0);
    float y = 0;
    for (int i = 0; i < 1000; ++i)
        y = lp.process(1);
    // After 1,000 equal inputs the earlier impulse has died away and the output has settled at the
    // gain for 0 Hz, which is 1.
    EXPECT_NEAR(y, 1.0f, 1e-5f);
}

} // namespace
} // namespace kr
