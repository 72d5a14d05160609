/*
 * Plays one note on a synthesizer through a running engine and checks what lands on tape 0. Both
 * plug-ins are loaded by way of Actions, and their loads finish on the main queue, so the test
 * runs that queue by hand before it touches either slot. The delay is then bypassed, the note sent
 * and the transport set to play and record, and buffers are pulled one at a time. The same note is
 * measured twice, first without the delay and then with it, and the gap between the two sides
 * shows whether the effect reached the tape.
 */
#include "Audio/AUPluginHost.h"
#include "Audio/AudioEngine.h"
#include "State/Actions.h"
#include "support/EngineRig.h"
#include "support/Eventually.h"
#include "support/TestPlugins.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace kr {
namespace {

constexpr auto kIn = RuntimeFXPlacement::inputRouting;
constexpr uint32_t kBuffer = 256;

struct Take {
    double rms = 0;
    float widest = 0; // the largest difference between the two sides
};

// Samples lie interleaved, so frame n is at 2n and 2n + 1. The range is half open and must not be
// empty, because the sum of squares is divided by its sample count: 40 buffers of 256 are 10,240
// frames and 20,480 samples.
Take measure(const TapeBuffer& tape, int64_t from, int64_t to) {
    Take take;
    for (int64_t frame = from; frame < to; ++frame) {
        const float left = tape.sample(2 * frame);
        const float right = tape.sample(2 * frame + 1);
        take.rms += double(left) * left + double(right) * right;
        take.widest = std::max(take.widest, std::abs(left - right));
    }
    take.rms = std::sqrt(take.rms / double(2 * (to - from)));
    return take;
}

class PluginsThroughTheEngine : public test::LV2PluginSuite {
protected:
    // Runs the main queue until both loads have installed their plug-ins.
    void finishLoads(AudioEngine& engine) {
        const auto giveUp = std::chrono::steady_clock::now() + test::kHangLimit;
        while (!engine.instrumentRack().slot(0).renderBlock ||
               !engine.inputAUChain().slot(0).renderBlock) {
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the loads never finished";
            rig.queue.runDue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Records `buffers` buffers and returns the frames they covered.
    std::pair<int64_t, int64_t> record(int buffers) {
        // The range comes from the tape's write end before and after the pulls, so a second take
        // starts where the first one stopped.
        const int64_t from = rig.engine->tapeSlots().tape(0)->writeEnd();
        for (int i = 0; i < buffers; ++i)
            EXPECT_EQ(rig.pull(kBuffer), 1);
        return {from, rig.engine->tapeSlots().tape(0)->writeEnd()};
    }

    test::EngineRig rig;
};

// The synthesizer plays the same sound on both sides; the delay's two sides
// echo after different times, so only with it in the input chain do they part.
TEST_F(PluginsThroughTheEngine, MidiPlayedInstrumentIsRecordedThroughTheInputChainsEffect) {
    AudioEngine& engine = rig.build();
    Actions actions(*engine.transport(), engine.tapeSlots(), engine.slotCapacity());
    AUPluginHost host(*components, rig.queue, engine.sampleRate(), kBuffer);
    actions.attach({.audioEngine = &engine,
                    .pluginHost = &host,
                    .instrumentRack = &engine.instrumentRack(),
                    .inputAUChain = &engine.inputAUChain(),
                    .outputAUChain = &engine.outputAUChain()});

    actions.loadAUInstrument(0, {kPluginTypeInstrument, test::kMdaJX10Uri}, "JX10");
    actions.loadAUEffect(kIn, 0, {kPluginTypeEffect, test::kMdaDelayUri}, "Delay");
    finishLoads(engine);
    // Set before the first buffer is pulled, so the dry take holds no echoes.
    actions.bypassAUEffect(kIn, 0, true);
    // A MIDI note-on for note 57 at velocity 110. No note-off follows, so both takes measure the
    // same note.
    const std::array<uint8_t, 3> noteOn{0x90, 57, 110};
    engine.instrumentRack().midiBlock(0)->send(MidiBlock::kImmediateSampleTime, 0, noteOn);
    {
        // The transport is its own lock, and both flags change under one hold of it.
        std::lock_guard lock(*engine.transport());
        engine.transport()->isPlaying = engine.transport()->isRecording = true;
    }
    engine.start();

    const auto [dryFrom, dryTo] = record(40);
    const Take dry = measure(*engine.tapeSlots().tape(0), dryFrom, dryTo);
    EXPECT_GT(dry.rms, 1e-3) << "the note is recorded";
    EXPECT_EQ(dry.widest, 0.0f) << "the bypassed delay leaves the sides alike";

    actions.bypassAUEffect(kIn, 0, false);
    // Four times as long as the dry take, 40,960 frames, to give the echoes time to come back.
    const auto [wetFrom, wetTo] = record(160);
    const Take wet = measure(*engine.tapeSlots().tape(0), wetFrom, wetTo);
    engine.stop();
    // An infinite level would pass the check below, so it is ruled out here.
    EXPECT_TRUE(std::isfinite(wet.rms));
    EXPECT_GT(wet.rms, 1e-3);
    EXPECT_GT(wet.widest, 1e-3f) << "the delay's echoes part the sides";
}

} // namespace
} // namespace kr
