#include "Audio/TapeBuffer.h"
#include "Platform/Audio/AudioOutputUnit.h"
#include "support/AllocationCounter.h"
#include "support/Eventually.h"
#include "support/KerfinRig.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kr {
namespace {

constexpr float kGarbage = 7;

std::shared_ptr<TapeBuffer> constantTape(int64_t frames, float value) {
    auto tape = std::make_shared<TapeBuffer>(48000, TapeBuffer::Frames{frames});
    for (int64_t i = 0; i < 2 * frames; ++i)
        tape->setSample(i, value);
    return tape;
}

// The engine of a rig, driven one render cycle at a time on this thread, and
// what it returns to the looper.
class KerfinEngineTest : public ::testing::Test {
protected:
    KerfinEngineTest() {
        rig.build();
        state.normalizeInput = false;
    }

    // One cycle through the render entry; true when the device got only zeros.
    bool cycle(int64_t frames, size_t bufferCount = 2) {
        std::vector<float> left(frames, kGarbage), right(frames, kGarbage);
        auto buffers = stereoBuffers(left.data(), right.data(), uint32_t(frames));
        AudioRenderFlags flags = 0;
        rig.engine->renderAudio(flags, {}, uint32_t(frames), {buffers.data(), bufferCount});
        for (int64_t i = 0; i < frames; ++i)
            if (left[i] != 0 || right[i] != 0) return false;
        return true;
    }
    // Whatever the engine has returned to the looper since the last call.
    std::vector<float> returned() {
        std::vector<float> left(StereoRingBus::kCapacity), right(StereoRingBus::kCapacity);
        left.resize(rig.bus.kerfinToKorvalinInput.read(left.data(), right.data(),
                                                       StereoRingBus::kCapacity));
        return left;
    }
    // Sends frames of the given levels, in order, as one cycle.
    void sendAndCycle(const std::vector<float>& levels) {
        std::vector<float> right(levels.size());
        for (size_t i = 0; i < levels.size(); ++i)
            right[i] = -levels[i];
        rig.bus.korvalinToKerfin.write(levels.data(), right.data(), std::ssize(levels));
        cycle(std::ssize(levels));
    }
    void loadConstant(float value, int64_t frames = 48000) {
        state.load(*constantTape(frames, value), 0, frames, 1, 8);
    }
    float recorded(int64_t frame) { return state.buffer()->frame(frame).left; }
    // Runs `cycles` on another thread while a third holds the state's lock;
    // false when they did not end within the hang limit.
    bool whileTheStateIsBusy(const std::function<void()>& cycles) {
        std::promise<void> held, release;
        std::thread holder([&] {
            std::lock_guard lock(state.lock());
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
        auto running = std::async(std::launch::async, cycles);
        const bool inTime = running.wait_for(test::kHangLimit) == std::future_status::ready;
        release.set_value();
        holder.join();
        running.wait();
        return inTime;
    }

    test::KerfinRig rig;
    KerfinState& state = rig.state;
};

TEST_F(KerfinEngineTest, TheDeviceHearsSilenceWhileTheReturnCarriesTheVoices) {
    loadConstant(0.5f);
    state.triggerSection(0, std::nullopt, 1);
    EXPECT_TRUE(cycle(256));
    const auto out = returned();
    ASSERT_EQ(out.size(), 256u);
    EXPECT_EQ(out[0], 0); // the trigger fade's first frame
    EXPECT_FLOAT_EQ(out[200], 0.5f);

    state.toggleRecordArm();
    sendAndCycle(std::vector<float>(256, 0.5f));
    EXPECT_TRUE(cycle(256));
    EXPECT_GT(state.length(), 256);

    // Through the output unit itself, on the device's clock.
    state.toggleRecordArm();
    loadConstant(0.5f);
    returned();
    state.triggerSection(1, std::nullopt, 1);
    EXPECT_EQ(rig.pull(256), 1);
    EXPECT_FLOAT_EQ(returned()[200], 0.5f);
}

TEST_F(KerfinEngineTest, TheTriggerLevelStartsATake) {
    struct Case {
        float level;
        int64_t length;
    };
    for (const Case c : {Case{0.1f, 257}, Case{0.0999f, 0}}) {
        state.toggleRecordArm();
        sendAndCycle(std::vector<float>(256, c.level));
        EXPECT_EQ(state.length(), c.length) << c.level;
        state.toggleRecordArm();
    }
}

TEST_F(KerfinEngineTest, ATakeStartsWithThePreRoll) {
    struct Case {
        int64_t quietFrames, firstQuiet;
    };
    for (const Case c : {Case{100, 0}, Case{600, 89}}) {
        state.toggleRecordArm();
        std::vector<float> levels;
        for (int64_t i = 0; i < c.quietFrames; ++i)
            levels.push_back(0.0001f * float(i));
        levels.push_back(0.5f);
        levels.push_back(0.25f);
        sendAndCycle(levels);
        const int64_t count = std::min<int64_t>(c.quietFrames + 1, 512);
        EXPECT_EQ(state.length(), count + 2);
        EXPECT_FLOAT_EQ(recorded(0), 0.0001f * float(c.firstQuiet));
        EXPECT_EQ(recorded(count - 1), 0.5f); // the trigger frame ends the pre-roll
        EXPECT_EQ(recorded(count), 0.5f);     // and is written again
        EXPECT_EQ(recorded(count + 1), 0.25f);
        EXPECT_EQ(state.buffer()->frame(count).right, -0.5f);
        state.toggleRecordArm();
    }
}

TEST_F(KerfinEngineTest, AFullBufferEndsTheTake) {
    state.startSync();
    state.toggleRecordArm();
    EXPECT_EQ(state.buffer()->capacity(), 1440000);
    int64_t cycles = 0;
    for (; cycles < 6000 && state.length() < 1440000; ++cycles) {
        rig.send(0.5f, 256);
        cycle(256);
    }
    EXPECT_EQ(cycles, 5625);
    rig.tick();
    EXPECT_FALSE(state.isRecording().get());
    EXPECT_FALSE(state.isRecordArmed().get());
    EXPECT_TRUE(state.isLoaded().get());
    EXPECT_EQ(state.buffer()->length(), 1440000);
    rig.send(0.5f, 256);
    cycle(256); // no take restarts
    EXPECT_EQ(state.length(), 1440000);
}

TEST_F(KerfinEngineTest, RecordingClosesTheReturnRouteAndFreezesTheVoices) {
    loadConstant(0.5f);
    state.triggerSection(0, std::nullopt, 1);
    cycle(300);
    returned();
    state.toggleRecordArm();
    cycle(100);
    const auto closing = returned();
    for (int64_t k = 0; k < 100; ++k) // the last mixed sample, faded out over 64 frames
        EXPECT_NEAR(closing[k], std::max(0.0f, 1 - float(k + 1) / 64) * 0.5f, 1e-6) << k;

    state.toggleRecordArm();
    loadConstant(0.5f);
    cycle(128);
    const auto opening = returned();
    // The stop-all of the arming releases the frozen voice only now, while
    // the route opens over 64 frames.
    for (int64_t k = 0; k < 128; ++k) {
        const float release = k < 96 ? float(96 - k) / 96 : 0;
        EXPECT_NEAR(opening[k], std::min(float(k + 1) / 64, 1.0f) * 0.5f * release, 1e-6) << k;
    }
}

TEST_F(KerfinEngineTest, ACycleWithoutTwoOutputBuffersDoesNothing) {
    loadConstant(0.5f);
    state.triggerSection(0, std::nullopt, 1);
    rig.send(0.5f, 64);
    cycle(256, 1);
    EXPECT_TRUE(returned().empty());
    cycle(256);
    EXPECT_FLOAT_EQ(returned()[200], 0.5f); // the trigger waited
}

TEST(KerfinEngineDeviceTest, ABusyDeviceFallsBackToAnInternalClock) {
    VirtualAudioDevice device = test::EngineRig::stereoDevice("Exclusive");
    device.exclusive = true;
    test::KerfinRig rig(device);
    AudioOutputUnit holder(rig.hardware);
    holder.setDevice(rig.device);
    holder.setStreamFormat({48000, 2});
    ASSERT_EQ(holder.initialize(), kAudioNoError);

    ::testing::internal::CaptureStdout();
    KerfinEngine& engine = rig.build();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Kerfin: output device busy, running on an internal clock\n"
              "Kerfin engine started\n");
    EXPECT_EQ(rig.pull(256), 1);
    EXPECT_EQ(engine.renderCycles(), 1u);
    EXPECT_EQ(engine.sampleRate(), 48000);
}

TEST(KerfinEngineDeviceTest, ADeviceWithoutARateRunsAt48000) {
    VirtualAudioDevice device = test::EngineRig::stereoDevice("No Rate");
    device.nominalSampleRate = std::nullopt;
    test::KerfinRig rig(device);
    EXPECT_EQ(rig.build().sampleRate(), 48000);
}

TEST(KerfinEngineAttachTest, CyclesReadTheStateOnlyOnceItNamesTheEngine) {
    test::KerfinRig rig;
    KerfinState& state = rig.state;
    state.normalizeInput = false;
    state.startSync();
    // Running, as the application starts it, before the state is told.
    rig.engine =
        std::make_unique<KerfinEngine>(state, rig.device, KerfinEngine::Environment{&rig.bus});
    rig.engine->start();
    for (int i = 0; i < 3; ++i) {
        state.load(*constantTape(1000, 0.5f), 0, 1000, 1, 8); // frees the one replaced at once
        rig.send(0.5f, 256);
        EXPECT_EQ(rig.pull(256), 1);
    }
    rig.tick();
    EXPECT_EQ(state.inputPeak.get(), 0); // nothing published

    state.setEngine(rig.engine.get());
    rig.send(0.5f, 256);
    rig.pull(256);
    rig.tick();
    EXPECT_FLOAT_EQ(state.inputPeak.get(), 0.5f);
}

// The application hands a new engine the state's buffer, then starts it on a
// background task; a load can land in between.
TEST(KerfinEngineAttachTest, ALoadDuringTheEnginesStartIsWhatItPlays) {
    test::KerfinRig rig;
    KerfinState& state = rig.state;
    state.normalizeInput = false;
    state.load(*constantTape(48000, 0.25f), 0, 48000, 1, 8);
    rig.engine =
        std::make_unique<KerfinEngine>(state, rig.device, KerfinEngine::Environment{&rig.bus});
    rig.engine->exchangeCachedBuffer(state.buffer());

    state.load(*constantTape(4800, 0.5f), 0, 4800, 1, 8); // the start is still on its way
    rig.engine->start();
    state.setEngine(rig.engine.get());
    EXPECT_EQ(rig.engine->cachedBuffer(), state.buffer().get());

    state.triggerSection(0, std::nullopt, 1);
    ASSERT_EQ(rig.pull(256), 1);
    std::vector<float> left(256), right(256);
    ASSERT_EQ(rig.bus.kerfinToKorvalinInput.read(left.data(), right.data(), 256), 256);
    EXPECT_FLOAT_EQ(left[200], 0.5f);
}

TEST_F(KerfinEngineTest, SyncCopiesWhatTheRenderPublished) {
    state.startSync();
    state.startSync();
    EXPECT_EQ(rig.queue.advance(KerfinState::kSyncInterval), 1);
    EXPECT_EQ(rig.queue.advance(KerfinState::kSyncInterval * 10), 10);

    loadConstant(0.5f);
    state.triggerSection(2, std::nullopt, 1);
    rig.send(0.25f, 256);
    cycle(256);
    rig.tick();
    EXPECT_EQ(state.playbackHead.get(), 12000 + 256);
    EXPECT_EQ(state.voiceHeads.get()[0], 12000 + 256);
    EXPECT_EQ(state.voiceHeads.get()[1], -1);
    EXPECT_FLOAT_EQ(state.inputPeakL.get(), 0.25f);
    EXPECT_FLOAT_EQ(state.outputPeak.get(), 0.5f);

    // A smaller buffer than the published length keeps to its capacity.
    state.applyRenderState(
        {.length = 2000000, .handOverRequest = state.renderSnapshot().handOverRequest});
    rig.tick();
    EXPECT_EQ(state.buffer()->length(), 1440000);

    cycle(256);
    rig.tick();
    const int64_t head = state.playbackHead.get();
    EXPECT_GT(head, 12000 + 256);
    state.stopSync();
    cycle(256);
    EXPECT_EQ(rig.queue.advance(KerfinState::kSyncInterval * 10), 0);
    EXPECT_EQ(state.playbackHead.get(), head); // frozen
}

TEST_F(KerfinEngineTest, AChangeTheRenderHasNotSeenSurvivesItsWriteBackAndTheNextTick) {
    state.startSync();
    loadConstant(0.5f);
    cycle(64);

    // An arming during a cycle: the cycle's snapshot predates it.
    const auto before = state.renderSnapshot();
    state.toggleRecordArm();
    state.applyRenderState(
        {.isRecordArmed = false, .length = 48000, .handOverRequest = before.handOverRequest});
    rig.tick();
    EXPECT_TRUE(state.isRecordArmed().get());
    EXPECT_EQ(state.length(), 0);

    // A load during a cycle keeps its length.
    const auto during = state.renderSnapshot();
    loadConstant(0.5f, 1000);
    state.applyRenderState(
        {.isRecordArmed = true, .length = 0, .handOverRequest = during.handOverRequest});
    rig.tick();
    EXPECT_EQ(state.length(), 1000);
    EXPECT_FALSE(state.isRecordArmed().get());
    EXPECT_TRUE(state.isLoaded().get());
}

TEST_F(KerfinEngineTest, WithTheSyncStoppedATakeNeverStartsTwice) {
    state.toggleRecordArm();
    rig.send(0.5f, 256);
    cycle(256);
    EXPECT_EQ(state.length(), 257);
    // The model still says "armed": the engine already answered that request.
    EXPECT_TRUE(state.isRecordArmed().get());
    for (int i = 0; i < 4; ++i) {
        rig.send(0.01f, 256);
        cycle(256);
    }
    EXPECT_EQ(state.length(), 257 + 4 * 256);
    EXPECT_EQ(recorded(300), 0.01f);
    EXPECT_EQ(recorded(0), 0.5f);
}

TEST_F(KerfinEngineTest, RenderCyclesAllocateNothing) {
    loadConstant(0.5f);
    state.setChokeMode(false);
    for (int64_t s = 0; s < 8; ++s)
        state.triggerSection(s, s, 1);
    rig.pull(256);
    const std::vector<float> input(256, 0.05f);
    test::AllocationCounter allocations(std::this_thread::get_id());
    for (int i = 0; i < 1000; ++i) {
        rig.bus.korvalinToKerfin.write(input.data(), input.data(), 256);
        rig.pull(256);
    }
    EXPECT_EQ(allocations.count(), 0);
}

// While the main thread holds the state's lock, cycles play on with the last
// copy of the state and publish nothing until they get the lock again.
TEST_F(KerfinEngineTest, ACycleNeverWaitsForTheStatesLock) {
    state.startSync();
    loadConstant(0.5f);
    state.triggerSection(0, std::nullopt, 1);
    cycle(256);
    returned();
    rig.tick();
    const int64_t head = state.playbackHead.get();
    ASSERT_EQ(head, 256);

    ASSERT_TRUE(whileTheStateIsBusy([&] {
        for (int i = 0; i < 3; ++i)
            cycle(256);
    })) << "a cycle waited for the lock";
    const auto out = returned();
    ASSERT_EQ(out.size(), 3u * 256);
    for (size_t i = 0; i < out.size(); i += 100)
        ASSERT_FLOAT_EQ(out[i], 0.5f) << i;
    rig.tick();
    EXPECT_EQ(state.playbackHead.get(), head);

    cycle(256);
    rig.tick();
    EXPECT_EQ(state.playbackHead.get(), head + 4 * 256);
}

// A new engine has no copy of the state yet: a trigger queued while its
// first cycle finds the lock busy plays in the next cycle, as with an engine
// that has run for a while.
TEST_F(KerfinEngineTest, ATriggerWaitsForTheFirstCycleThatGetsTheState) {
    loadConstant(0.5f);
    state.triggerSection(0, std::nullopt, 1);
    ASSERT_TRUE(whileTheStateIsBusy([&] { cycle(256); }));
    EXPECT_THAT(returned(), testing::Each(0.0f)) << "no copy of the state, nothing played";

    cycle(256);
    const auto out = returned();
    ASSERT_EQ(out.size(), 256u);
    EXPECT_FLOAT_EQ(out[200], 0.5f);
}

// The render thread against the main thread's commands, section edits, loads and ticks.
TEST(KerfinThreadsTest, CyclesRunBesideTheMainThread) {
    test::KerfinRig rig;
    KerfinState& state = rig.state;
    state.normalizeInput = false;
    rig.build();
    state.startSync();
    const auto tape = constantTape(4800, 0.3f);
    state.load(*tape, 0, 4800, 1, 8);
    std::atomic<bool> done = false;
    std::thread audio([&] {
        while (!done) {
            rig.send(0.2f, 128);
            rig.pull(128);
        }
    });
    for (int i = 0; i < 300; ++i) {
        state.triggerSection(i % 8, i, 1);
        state.setChokeMode(i % 2 == 0);
        state.setGateMode(i % 3 == 0);
        state.noteOff(i - 1);
        state.scrubSectionStart(i % 2 ? 441 : -441);
        state.adjustSelectedPitch(0, 7);
        state.toggleReverseSelected();
        if (i % 7 == 0) state.insertRegion(i * 13);
        if (i % 11 == 0) state.deleteRegion(i * 17);
        state.moveGlobalWindow(i % 3 ? 441 : -441);
        if (i % 50 == 0) state.load(*tape, 0, 4800, 1, 8);
        if (i % 70 == 0) state.toggleRecordArm();
        rig.tick();
        // Lets the audio thread interleave; how often it does decides nothing.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    done = true;
    audio.join();
    EXPECT_GT(rig.engine->renderCycles(), 0u);
}

} // namespace
} // namespace kr
