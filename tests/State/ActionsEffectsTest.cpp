/*
 * Checks what the effect commands of Actions do to the FXState inside a TransportState, and that
 * the result reaches the recorded sound. Most tests set up a Controller, write a starting state
 * straight into transport.fx, run a command and compare the whole slot or stage, so a stray change
 * shows too. Slots outside 0 to 2 and NaN values must leave the effects as they were. The last two
 * tests follow a command onwards, first into the snapshot that is taken under the transport's
 * lock, then through a real LooperRender onto tape, where the samples must equal those of
 * separately run processors.
 */
#include "Audio/LooperRender.h"
#include "State/Actions.h"
#include "support/BusWriter.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numbers>
#include <tuple>

namespace kr {
namespace {

constexpr auto kIn = RuntimeFXPlacement::inputRouting;
constexpr auto kOut = RuntimeFXPlacement::trackOutput;

// Members are built in order of declaration, so the transport and the slots exist before the
// actions that work on them. The transport is 96000 frames long at 48000 Hz, which is two seconds.
struct Controller {
    TransportState transport{96000, 48000};
    TapeSlots slots;
    Actions actions{transport, slots, TapeSlots::kSlotCapacity};
};

// Everything the effect commands can change; the write settings in their JSON
// form, which a failure prints readably.
auto effects(const FXState& fx) {
    // std::tuple deduces value types here, so the result is a copy. A tuple taken before a command
    // therefore keeps the old state while the live one changes.
    return std::tuple(nlohmann::json(fx.writeFX), fx.inputFX, fx.outputFX, fx.outputGain);
}

// The slot as it must look just after an effect is chosen: stage index 0, with the default set of
// each of the three stages filled in.
FXSlot presets(FXSlotEffect effect) {
    return {effect, 0, defaultParams(effect, 0), defaultParams(effect, 1),
            defaultParams(effect, 2)};
}

// One row of the table: `given` writes the starting state directly, `when` issues the command
// under test, and `then` checks what the state has become.
struct EffectCase {
    const char* name;
    std::function<void(FXState&)> given;
    std::function<void(Actions&)> when;
    std::function<void(const FXState&)> then;
};

const auto nothing = [](FXState&) {};

TEST(ActionsEffects, CommandsChangeTheEffects) {
    // Three different values, so a swapped or dropped parameter shows. They also differ from the
    // presets spelled out below, which tells a kept set from a refilled one.
    const FXSlotParams mine{0.2f, 0.3f, 0.4f};
    const EffectCase cases[] = {
        {"an amount above 1 is held at 1", nothing,
         [](Actions& a) { a.setWriteFXSane(WriteFXKind::hiss, 1.5f); },
         [](const FXState& fx) {
             // The fields are enabled, sane and mess. Setting an amount must not switch the stage
             // on, so enabled stays false while 1.5 becomes 1.
             EXPECT_EQ(fx.writeFX.hiss, (WriteFXStage{false, 1.0f, 0.0f}));
             // Another stage keeps its default amount, so the command touched hiss without
             // spilling over.
             EXPECT_EQ(fx.writeFX.toneLoss.sane, 0.2f);
         }},
        {"an amount below 0 is held at 0", [](FXState& fx) { fx.writeFX.crush.mess = 0.5f; },
         [](Actions& a) { a.setWriteFXMess(WriteFXKind::crush, -0.2f); },
         [](const FXState& fx) {
             // The stage began with mess at 0.5, so a 0 here comes from holding -0.2 at the lower
             // bound and not from a command that did nothing.
             EXPECT_EQ(fx.writeFX.crush, (WriteFXStage{false, 0.0f, 0.0f}));
         }},
        {"an amount inside the range is kept", nothing,
         [](Actions& a) { a.setWriteFXMess(WriteFXKind::smear, 0.25f); },
         [](const FXState& fx) { EXPECT_EQ(fx.writeFX.smear.mess, 0.25f); }},
        {"a stage is switched on alone", nothing,
         [](Actions& a) { a.setWriteFXEnabled(WriteFXKind::warp, true); },
         [](const FXState& fx) {
             // Compares each stage with whether it is warp, which proves both that warp came on
             // and that no other stage did.
             for (WriteFXKind kind : kAllWriteFXKinds)
                 EXPECT_EQ(fx.writeFX.stage(kind).enabled, kind == WriteFXKind::warp);
         }},
        {"automatic attenuation off puts the gain back to 1",
         [](FXState& fx) {
             fx.writeFX.autoAttenuate = true;
             fx.outputGain = 0.6f;
         },
         [](Actions& a) { a.setWriteFXAutoAttenuate(false); },
         [](const FXState& fx) {
             EXPECT_FALSE(fx.writeFX.autoAttenuate);
             // The gain was 0.6 before. Turning the automatic off must also undo the attenuation,
             // or the output would stay quiet with nothing left to raise it.
             EXPECT_EQ(fx.outputGain, 1.0f);
         }},
        {"automatic attenuation on leaves the gain", [](FXState& fx) { fx.outputGain = 0.6f; },
         [](Actions& a) { a.setWriteFXAutoAttenuate(true); },
         [](const FXState& fx) {
             EXPECT_TRUE(fx.writeFX.autoAttenuate);
             EXPECT_EQ(fx.outputGain, 0.6f);
         }},
        {"choosing an effect replaces the slot with the three presets",
         [&](FXState& fx) {
             // Starts at the last stage with every set filled, so a stage or set left over from
             // the delay would make the comparison fail.
             fx.inputFX.slot1 = {FXSlotEffect::delay, 2, mine, mine, mine};
         },
         [](Actions& a) { a.setFXSlotEffect(kIn, 1, FXSlotEffect::hall); },
         [](const FXState& fx) {
             EXPECT_EQ(
                 fx.inputFX.slot1,
                 (FXSlot{FXSlotEffect::hall, 0, FXSlotParams{0.44f, 0.57f, 0.25f},
                         FXSlotParams{0.71f, 0.29f, 0.4f}, FXSlotParams{0.93f, 0.07f, 0.6f}}));
             // A neighbouring slot and the other chain must still be in their default state, which
             // shows that placement and slot index pick one slot.
             EXPECT_EQ(fx.inputFX.slot0, FXSlot{});
             EXPECT_EQ(fx.outputFX, RuntimeFXChainState{});
         }},
        {"cycling past ghost turns the slot off with middle sets",
         [&](FXState& fx) {
             fx.outputFX.slot2 = {FXSlotEffect::ghost, 1, mine};
         },
         [](Actions& a) { a.cycleFXSlotEffect(kOut, 2); },
         [](const FXState& fx) {
             // Off reached by cycling carries sets of 0.5 throughout, whereas a cleared slot has
             // no sets. The two therefore compare unequal, though both are off.
             const FXSlotParams middle{0.5f, 0.5f, 0.5f};
             EXPECT_EQ(fx.outputFX.slot2, (FXSlot{FXSlotEffect::off, 0, middle, middle, middle}));
         }},
        {"cycling an off slot gives delay at stage I", nothing,
         [](Actions& a) { a.cycleFXSlotEffect(kIn, 0); },
         [](const FXState& fx) {
             EXPECT_EQ(
                 fx.inputFX.slot0,
                 (FXSlot{FXSlotEffect::delay, 0, FXSlotParams{0.1f, 0.33f, 0.3f},
                         FXSlotParams{0.22f, 0.56f, 0.45f}, FXSlotParams{0.39f, 0.78f, 0.6f}}));
         }},
        {"stage I to II keeps the sets",
         [&](FXState& fx) {
             fx.inputFX.slot2 = {FXSlotEffect::chorus, 0, mine};
         },
         [](Actions& a) { a.cycleFXSlotStage(kIn, 2); },
         [&](const FXState& fx) {
             // Moving on a stage changes the index alone. The second set stays absent and is not
             // filled from chorus's preset.
             EXPECT_EQ(fx.inputFX.slot2, (FXSlot{FXSlotEffect::chorus, 1, mine}));
         }},
        {"stage III clears the slot",
         [&](FXState& fx) {
             fx.inputFX.slot2 = {FXSlotEffect::chorus, 2, mine, mine, mine};
         },
         [](Actions& a) { a.cycleFXSlotStage(kIn, 2); },
         [](const FXState& fx) { EXPECT_EQ(fx.inputFX.slot2, FXSlot{}); }},
        {"mix 0.4 steps to 0.66",
         [&](FXState& fx) {
             fx.outputFX.slot0 = {FXSlotEffect::hall, 1, mine, mine};
         },
         [](Actions& a) { a.cycleFXSlotMix(kOut, 0); },
         [&](const FXState& fx) {
             // The mix steps are 0, 0.33, 0.66 and 1. The command finds the step nearest to the
             // current mix and goes to the next: 0.4 is nearest to 0.33, so it becomes 0.66. Stage
             // index 1 uses the second set, and the first one keeps its 0.4.
             EXPECT_EQ(fx.outputFX.slot0,
                       (FXSlot{FXSlotEffect::hall, 1, mine, FXSlotParams{0.2f, 0.3f, 0.66f}}));
         }},
        {"an absent set steps from the preset's mix",
         [](FXState& fx) {
             fx.outputFX.slot0 = {FXSlotEffect::hall, 1};
         },
         [](Actions& a) { a.cycleFXSlotMix(kOut, 0); },
         [](const FXState& fx) {
             // With no second set stored, the command starts from hall's preset for that stage,
             // 0.71, 0.29 and 0.4. The mix steps from 0.4 to 0.66 and the whole set is stored, not
             // only the mix.
             EXPECT_EQ(fx.outputFX.slot0,
                       (FXSlot{FXSlotEffect::hall, 1, {}, FXSlotParams{0.71f, 0.29f, 0.66f}}));
         }},
        {"mix 1 wraps to 0",
         [](FXState& fx) {
             // No third set is stored, so the starting mix is that of radio's preset for the last
             // stage. After the highest step the cycle starts again at 0.
             fx.outputFX.slot0 = {FXSlotEffect::radio, 2};
         },
         [](Actions& a) { a.cycleFXSlotMix(kOut, 0); },
         [](const FXState& fx) { EXPECT_EQ(fx.outputFX.slot0.params2->mix, 0.0f); }},
        {"mix 0.5 is nearest to 0.66 and steps to 1",
         [](FXState& fx) {
             // 0.5 lies 0.16 below 0.66 and 0.17 above 0.33, so 0.66 counts as the current step
             // and 1 follows.
             fx.outputFX.slot0 = {FXSlotEffect::ring, 0, FXSlotParams{0, 0, 0.5f}};
         },
         [](Actions& a) { a.cycleFXSlotMix(kOut, 0); },
         [](const FXState& fx) { EXPECT_EQ(fx.outputFX.slot0.params0->mix, 1.0f); }},
        {"a mix halfway between two steps goes to the lower one",
         [](FXState& fx) {
             // 0.165 is exactly half of 0.33 in float too, so this is a true tie. Taking the lower
             // step, 0, gives 0.33 next; taking the upper one would give 0.66.
             fx.outputFX.slot0 = {FXSlotEffect::ring, 0, FXSlotParams{0, 0, 0.165f}};
         },
         [](Actions& a) { a.cycleFXSlotMix(kOut, 0); },
         [](const FXState& fx) { EXPECT_EQ(fx.outputFX.slot0.params0->mix, 0.33f); }},
        {"mix at an unknown stage changes nothing",
         [](FXState& fx) {
             fx.outputFX.slot0 = {FXSlotEffect::delay, 3};
         },
         [](Actions& a) { a.cycleFXSlotMix(kOut, 0); },
         [](const FXState& fx) {
             // Valid stage indices are 0 to 2. At index 3 there is no set to change, and none may
             // be created by the attempt.
             EXPECT_EQ(fx.outputFX.slot0, (FXSlot{FXSlotEffect::delay, 3}));
         }},
        {"clearing leaves the slot off without sets",
         [&](FXState& fx) {
             fx.inputFX.slot1 = {FXSlotEffect::ring, 2, mine, mine, mine};
         },
         [](Actions& a) { a.clearFXSlot(kIn, 1); },
         [](const FXState& fx) { EXPECT_EQ(fx.inputFX.slot1, FXSlot{}); }},
        {"param1 above 1 fills an absent set from the preset",
         [](FXState& fx) {
             fx.outputFX.slot0 = {FXSlotEffect::delay, 1};
         },
         [](Actions& a) { a.setFXSlotParam1(kOut, 0, 2.0f); },
         [](const FXState& fx) {
             // 2.0 is held at 1.0 and stored as param1. The other two values, 0.56 and 0.45, come
             // from delay's preset for stage index 1, as the slot had no set there.
             EXPECT_EQ(fx.outputFX.slot0,
                       (FXSlot{FXSlotEffect::delay, 1, {}, FXSlotParams{1.0f, 0.56f, 0.45f}}));
         }},
        {"param2 below 0 keeps the set's other values",
         [&](FXState& fx) {
             fx.inputFX.slot0 = {FXSlotEffect::grit, 0, mine};
         },
         [](Actions& a) { a.setFXSlotParam2(kIn, 0, -1.0f); },
         [](const FXState& fx) {
             EXPECT_EQ(fx.inputFX.slot0,
                       (FXSlot{FXSlotEffect::grit, 0, FXSlotParams{0.2f, 0.0f, 0.4f}}));
         }},
        {"mix above 1 is held at 1",
         [](FXState& fx) {
             fx.inputFX.slot2 = {FXSlotEffect::phaser, 2};
         },
         [](Actions& a) { a.setFXSlotMix(kIn, 2, 1.7f); },
         [](const FXState& fx) {
             // Only the set of the current stage is filled in, here the third from phaser's preset
             // with the mix held at 1. The first two stay absent.
             EXPECT_EQ(fx.inputFX.slot2,
                       (FXSlot{FXSlotEffect::phaser, 2, {}, {}, FXSlotParams{0.39f, 0.93f, 1.0f}}));
         }},
        {"a value at an unknown stage changes nothing",
         [](FXState& fx) {
             fx.inputFX.slot2 = {FXSlotEffect::phaser, -1};
         },
         [](Actions& a) { a.setFXSlotParam1(kIn, 2, 0.5f); },
         [](const FXState& fx) {
             EXPECT_EQ(fx.inputFX.slot2, (FXSlot{FXSlotEffect::phaser, -1}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh controller for each row keeps one case's effects from leaking into the next.
        // `given` may write without taking the lock because no render runs beside it.
        Controller l;
        c.given(l.transport.fx);
        c.when(l.actions);
        c.then(l.transport.fx);
    }
}

TEST(ActionsEffects, CyclingTheEffectWalksAllFourteenAndBackToOff) {
    Controller l;
    // A reference into the live state, so each check in the loop sees the slot as the latest press
    // left it.
    const FXSlot& slot = l.transport.fx.outputFX.slot1;
    for (size_t press = 1; press <= kAllFXSlotEffects.size(); ++press) {
        l.actions.cycleFXSlotEffect(kOut, 1);
        // A new slot stands at index 0, so press 1 expects index 1. The last press equals the
        // table's size, and the modulo brings it back to index 0, which is off.
        const FXSlotEffect expected = kAllFXSlotEffects[press % kAllFXSlotEffects.size()];
        EXPECT_EQ(slot, presets(expected)) << "press " << press;
    }
}

TEST(ActionsEffects, CyclingTheStageWalksThroughThreeStagesToOff) {
    Controller l;
    l.actions.setFXSlotEffect(kIn, 0, FXSlotEffect::flanger);
    l.actions.setFXSlotParam1(kIn, 0, 0.9f);
    FXSlot expected = presets(FXSlotEffect::flanger);
    // The edit was made at stage index 0, so it belongs to the first set. It has to survive both
    // stage changes, as these alter nothing but the index.
    expected.params0->param1 = 0.9f;
    for (int64_t stage : {1, 2}) {
        l.actions.cycleFXSlotStage(kIn, 0);
        expected.stage = stage;
        EXPECT_EQ(l.transport.fx.inputFX.slot0, expected);
    }
    // The third press leaves the last stage. It drops the sets as well, the edited one included,
    // instead of returning to stage I.
    l.actions.cycleFXSlotStage(kIn, 0);
    EXPECT_EQ(l.transport.fx.inputFX.slot0, FXSlot{});
}

// Gives the slot commands one common signature, so a single loop can run them all with the same
// placement and index.
struct NamedCommand {
    const char* name;
    std::function<void(Actions&, RuntimeFXPlacement, int64_t slot)> run;
};

// The fixed arguments, hall and 0.9, differ from what busyEffects() puts into the slots. A command
// that wrongly reached a slot would thus leave a visible change.
const NamedCommand kSlotCommands[] = {
    {"setFXSlotEffect",
     [](Actions& a, auto p, int64_t s) { a.setFXSlotEffect(p, s, FXSlotEffect::hall); }},
    {"cycleFXSlotEffect", [](Actions& a, auto p, int64_t s) { a.cycleFXSlotEffect(p, s); }},
    {"cycleFXSlotStage", [](Actions& a, auto p, int64_t s) { a.cycleFXSlotStage(p, s); }},
    {"cycleFXSlotMix", [](Actions& a, auto p, int64_t s) { a.cycleFXSlotMix(p, s); }},
    {"clearFXSlot", [](Actions& a, auto p, int64_t s) { a.clearFXSlot(p, s); }},
    {"setFXSlotParam1", [](Actions& a, auto p, int64_t s) { a.setFXSlotParam1(p, s, 0.9f); }},
    {"setFXSlotParam2", [](Actions& a, auto p, int64_t s) { a.setFXSlotParam2(p, s, 0.9f); }},
    {"setFXSlotMix", [](Actions& a, auto p, int64_t s) { a.setFXSlotMix(p, s, 0.9f); }},
};

// Effects in every slot, so that a command that changes any would show.
void busyEffects(FXState& fx) {
    fx.writeFX.autoAttenuate = true;
    fx.outputGain = 0.6f;
    // Only the set for the current stage is present, with values that are not delay's presets.
    // Filling in another set or resetting this one would both be noticed.
    const FXSlot delay{FXSlotEffect::delay, 1, {}, FXSlotParams{0.2f, 0.3f, 0.4f}};
    fx.inputFX = {delay, delay, delay};
    fx.outputFX = {delay, delay, delay};
}

TEST(ActionsEffects, SlotsOutsideZeroToTwoChangeNothing) {
    for (const auto& command : kSlotCommands) {
        for (auto placement : kAllRuntimeFXPlacements) {
            // The nearest invalid index on either side of 0 to 2, and the largest one the type can
            // hold.
            for (int64_t slot : {int64_t{-1}, int64_t{3}, std::numeric_limits<int64_t>::max()}) {
                SCOPED_TRACE(testing::Message() << command.name << " slot " << slot);
                Controller l;
                busyEffects(l.transport.fx);
                // Taken after the slots are filled and before the command. The comparison covers
                // both chains, the write settings and the gain, so a change in some other slot
                // fails as well.
                const auto before = effects(l.transport.fx);
                command.run(l.actions, placement, slot);
                EXPECT_EQ(effects(l.transport.fx), before);
            }
        }
    }
}

TEST(ActionsEffects, NaNValuesAreIgnored) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    Controller l;
    busyEffects(l.transport.fx);
    const auto before = effects(l.transport.fx);
    // NaN compares false with everything, so an ordinary clamp to 0 and 1 would let it through.
    // The commands have to turn it away before storing it.
    l.actions.setWriteFXSane(WriteFXKind::warp, nan);
    l.actions.setWriteFXMess(WriteFXKind::warp, nan);
    // Slot 1 is at stage index 1 and has a set there, so these calls aim at a valid target and
    // only the value can be the reason for ignoring them.
    l.actions.setFXSlotParam1(kOut, 1, nan);
    l.actions.setFXSlotParam2(kOut, 1, nan);
    l.actions.setFXSlotMix(kOut, 1, nan);
    EXPECT_EQ(effects(l.transport.fx), before);
}

// The render copies the transport with a try-lock at the start of each buffer.
TEST(ActionsEffects, TheNextSnapshotCarriesTheChange) {
    Controller l;
    l.actions.setFXSlotEffect(kOut, 2, FXSlotEffect::chorus);
    l.actions.setFXSlotMix(kOut, 2, 0.8f);
    l.actions.cycleFXSlotEffect(kIn, 0);
    l.actions.setWriteFXEnabled(WriteFXKind::smear, true);
    l.actions.setWriteFXSane(WriteFXKind::smear, 0.7f);

    // The lock is tried rather than waited for, as the render does, and is still held while
    // snapshot() copies the state.
    std::unique_lock lock(l.transport, std::try_to_lock);
    ASSERT_TRUE(lock.owns_lock()) << "a command left the transport locked";
    const TransportState::Snapshot snapshot = l.transport.snapshot();
    // The slot is still at stage index 0 when the mix is set, so 0.8 lands in the first set and
    // the other two stay at their presets.
    FXSlot chorus = presets(FXSlotEffect::chorus);
    chorus.params0->mix = 0.8f;
    EXPECT_EQ(snapshot.fx.outputFX.slot2, chorus);
    EXPECT_EQ(snapshot.fx.inputFX.slot0, presets(FXSlotEffect::delay));
    EXPECT_EQ(snapshot.fx.writeFX.smear, (WriteFXStage{true, 0.7f, 0.0f}));
    EXPECT_EQ(effects(snapshot.fx), effects(l.transport.fx));
}

// The looper as the engine links it, recording onto track 1. Its input comes
// through the sampler's return, which joins the live input ahead of the
// runtime input chain and the write effects.
struct RecordingLooper : Controller {
    static constexpr uint32_t kBufferFrames = 256;
    using Buffer = std::array<StereoFrame, kBufferFrames>;

    RecordingLooper() {
        slots.install(0, tape);
        render.setHasOutputUnit(true);
        // Recording is on from construction, so each record() call lays its buffer on the tape
        // from wherever the head stands.
        actions.recToggle();
    }

    // Renders one buffer of `input`; returns what it recorded.
    Buffer record(const Buffer& input) {
        // The frames hold left and right side by side, while the bus takes one pointer per
        // channel. Writing one frame at a time lets both point straight into the input.
        for (uint32_t i = 0; i < kBufferFrames; ++i)
            samplerReturn.write(&input[i].left, &input[i].right, 1);
        // Read before rendering, because render() moves the head on. The recorded frames are then
        // read back from this position.
        const int64_t start = transport.headPos;
        auto output = stereoBuffers(outL.data(), outR.data(), kBufferFrames);
        RenderFlags flags = 0;
        render.render(flags, AudioTimeStamp{}, kBufferFrames, output);
        Buffer recorded;
        for (uint32_t i = 0; i < kBufferFrames; ++i)
            recorded[i] = {tape->sample(2 * (start + i)), tape->sample(2 * (start + i) + 1)};
        return recorded;
    }

    test::SharedMemoryName busName;
    HalcyxBusReader busReader{busName.c_str()};
    AUInstrumentRack instruments{kBufferFrames};
    AUEffectChain inputChain{kBufferFrames};
    AUEffectChain outputChain{kBufferFrames};
    StereoRingBus samplerReturn;
    StereoRingBus samplerSend;
    std::shared_ptr<TapeBuffer> tape = std::make_shared<TapeBuffer>(48000, 2.0);
    // Declared after everything it is handed, so those objects are built before it and destroyed
    // after it.
    LooperRender render{{transport, slots, busReader, instruments, inputChain, outputChain,
                         samplerReturn, samplerSend},
                        kBufferFrames};
    std::array<float, kBufferFrames> outL{}, outR{};
};

// A 440 Hz sine at half scale on the left and a cosine at quarter scale on the right, so swapped
// channels differ. Frames are counted across buffers: buffer 1 starts at frame 256 and continues
// the wave. The same number gives the same samples again, so a tone can serve as both input and
// expectation.
RecordingLooper::Buffer tone(int64_t buffer) {
    RecordingLooper::Buffer frames;
    for (uint32_t i = 0; i < frames.size(); ++i) {
        const auto frame = static_cast<double>(buffer * std::ssize(frames) + i);
        const double phase = 2 * std::numbers::pi * 440 * frame / 48000;
        frames[i] = {0.5f * static_cast<float>(std::sin(phase)),
                     0.25f * static_cast<float>(std::cos(phase))};
    }
    return frames;
}

TEST(ActionsEffects, TheRenderRecordsACommandedEffectFromTheNextBuffer) {
    RecordingLooper l;
    // The render's processors start from rest and an off slot or a disabled
    // chain leaves them there, so fresh ones fed the same frames with the
    // commanded settings give exactly what must be recorded.
    RuntimeFXRackDSP inputRack(48000);
    WriteVuzuzoveDSP writeEffects;
    // Reads the effects as they are when it is called, so the commands must come first. It also
    // moves both processors on, so it may run just once per buffer and in buffer order. The input
    // chain comes before the write effects, as in the render.
    auto processed = [&](RecordingLooper::Buffer frames) {
        const FXState& fx = l.transport.fx;
        for (StereoFrame& x : frames) {
            x = inputRack.process(x.left, x.right, fx.inputFX);
            x = writeEffects.process(x.left, x.right, fx.writeFX, 48000);
        }
        return frames;
    };

    EXPECT_EQ(l.record(tone(0)), tone(0)) << "no effect yet: the input is recorded as it came";

    l.actions.setFXSlotEffect(kIn, 1, FXSlotEffect::crush);
    const auto crushed = processed(tone(1));
    // Makes sure the effect alters the tone at all. Without this the next check would also pass if
    // the command had no effect.
    EXPECT_NE(crushed, tone(1));
    EXPECT_EQ(l.record(tone(1)), crushed) << "the slot colours the very next buffer";

    l.actions.setWriteFXEnabled(WriteFXKind::saturate, true);
    l.actions.setWriteFXSane(WriteFXKind::saturate, 1.0f);
    // Crush is still in its slot, so this buffer passes through both effects, and the reference
    // processors carry on from the state that tone(1) left behind.
    const auto saturated = processed(tone(2));
    EXPECT_EQ(l.record(tone(2)), saturated);
}

} // namespace
} // namespace kr
