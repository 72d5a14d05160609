#include "Audio/AudioEngine.h"

#include "support/AllocationCounter.h"
#include "support/EngineRig.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace kr {
namespace {

using test::EngineRig;

// An instrument that plays one constant stereo frame.
class Constant final : public RenderBlock {
public:
    explicit Constant(StereoFrame value) : value_(value) {}
    RenderStatus render(RenderFlags&, const AudioTimeStamp&, uint32_t frames, int64_t,
                        AudioBufferList output, PullInputBlock*) override {
        std::fill_n(output[0].data, frames, value_.left);
        std::fill_n(output[1].data, frames, value_.right);
        return kRenderNoError;
    }

private:
    StereoFrame value_;
};

// A LAN sender that counts what the engine asks of it.
class LanSenderDouble final : public LanSender {
public:
    explicit LanSenderDouble(LanSenderStatus::State state) : state_(state) {}
    void push(const float*, const float*, int64_t, uint64_t, double) override { ++pushes; }
    void pause() override {
        ++pauses;
        state_ = LanSenderStatus::State::paused;
    }
    void resume() override {
        ++resumes;
        state_ = LanSenderStatus::State::live;
    }
    LanSenderStatus status() const override { return {state_, {}}; }

    std::atomic<int> pushes{0};
    int pauses = 0;
    int resumes = 0;

private:
    LanSenderStatus::State state_;
};

AudioEngineConfig configWith(uint32_t bufferSize, double sampleRate = 0) {
    AudioEngineConfig config = EngineRig::smallConfig();
    config.bufferSize = bufferSize;
    config.sampleRate = sampleRate;
    return config;
}

void setTransport(AudioEngine& engine, const std::function<void(TransportState&)>& change) {
    TransportState& transport = *engine.transport();
    std::lock_guard lock(transport);
    change(transport);
}

TEST(AudioEngine, BuildsOneTapeATransportAndAPreparedOutputUnit) {
    EngineRig rig;
    AudioEngine& engine = rig.build();

    const auto tape = engine.tapeSlots().tape(0);
    ASSERT_NE(tape, nullptr);
    EXPECT_EQ(tape->length(), 96'000);
    EXPECT_EQ(tape->sampleRate(), 48000);
    for (int64_t slot = 1; slot < TapeSlots::kSlotCount; ++slot)
        EXPECT_EQ(engine.tapeSlots().tape(slot), nullptr) << slot;
    EXPECT_EQ(engine.slotCapacity(), 256);
    EXPECT_EQ(engine.transport()->tapeLength, 96'000);
    EXPECT_EQ(engine.transport()->inputChannel, InputChannelMode::stereo);
    EXPECT_EQ(engine.outputDeviceID(), rig.device);
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(engine.latencyMs(), 0);
    EXPECT_EQ(engine.inputCount(), 0);
    EXPECT_EQ(engine.inputDeviceID(), std::nullopt);
}

TEST(AudioEngine, ATapeHoldsAtLeastOneFrameHoweverShortTheLength) {
    EngineRig rig;
    auto config = EngineRig::smallConfig();
    config.tapeLengthSeconds = 1e-9;
    AudioEngine& engine = rig.build(config);
    EXPECT_EQ(engine.tapeSlots().tape(0)->length(), 1);
    EXPECT_EQ(engine.transport()->tapeLength, 1);
}

TEST(AudioEngine, RenderBuffersHoldAtLeast8192Frames) {
    struct Case {
        uint32_t bufferSize;
        int64_t maxFrames;
    };
    for (const Case c : {Case{256, 8192}, Case{8192, 8192}, Case{16384, 16384}}) {
        EngineRig rig;
        EXPECT_EQ(rig.build(configWith(c.bufferSize)).maxFrames(), c.maxFrames) << c.bufferSize;
    }
}

TEST(AudioEngine, RateIsTheConfiguredOneElseTheOutputDevicesElse48000) {
    struct Case {
        const char* name;
        double configured;
        std::optional<double> deviceRate; // absent: the read fails
        double expected;
    };
    const Case cases[] = {
        {"configured", 44100, 96000, 44100},
        {"device's own", 0, 96000, 96000},
        {"failing read", 0, std::nullopt, 48000},
        {"device reports 0", 0, 0, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig(false);
        VirtualAudioDevice device = EngineRig::stereoDevice("Odd");
        device.nominalSampleRate = c.deviceRate;
        rig.addDevice(device);
        AudioEngine& engine = rig.build(configWith(256, c.configured));
        EXPECT_EQ(engine.sampleRate(), c.expected);
        EXPECT_EQ(engine.tapeSlots().tape(0)->sampleRate(), c.expected);
    }
}

// Without a readable default output the unit is pointed at the input device;
// an input-only device cannot play, so the unit neither initialises nor starts.
TEST(AudioEngine, WithoutADefaultOutputPlaysOnTheInputDeviceOrReportsWhy) {
    EngineRig rig(false);
    VirtualAudioDevice microphone = EngineRig::stereoDevice("Microphone");
    microphone.outputStreams.clear();
    const AudioDeviceID input = rig.addDevice(microphone);

    testing::internal::CaptureStdout();
    AudioEngine& engine = rig.build();
    engine.start();
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(engine.outputDeviceID(), input);
    EXPECT_FALSE(engine.isRunning());
    EXPECT_NE(printed.find("Warning: AudioUnitInitialize failed (output): -1004\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Failed to start AUHAL: -1005\n"), std::string::npos) << printed;
}

TEST(AudioEngine, RunsWithoutTheSharedMemoryBus) {
    EngineRig rig;
    testing::internal::CaptureStdout();
    // No shared-memory object can have a name with an inner slash.
    auto engine =
        std::make_shared<AudioEngine>(EngineRig::smallConfig(), std::nullopt, std::nullopt,
                                      AudioEngine::Environment{"/no/such", &rig.routingBus});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "halcyx-bus: not available (shm_open failed — not fatal)\n");
    EXPECT_EQ(engine->busReader().host(), nullptr);
    engine->start();
    EXPECT_EQ(rig.hardware.pull(rig.device, 256), 1);
}

// The engine renders on the output device's I/O thread: an instrument is heard
// and recorded onto the tape at the play head, and a pass allocates nothing.
TEST(AudioEngine, RendersAndRecordsOnTheOutputDevicesThread) {
    EngineRig rig;
    AudioEngine& engine = rig.build();
    engine.instrumentRack().loadSlot(0, std::make_shared<Constant>(StereoFrame{0.25f, -0.25f}),
                                     nullptr, "constant");
    setTransport(engine, [](TransportState& t) { t.isPlaying = t.isRecording = true; });
    testing::internal::CaptureStdout();
    engine.start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "AUHAL started (0 independent inputs, rate: 48000, buf: 128, RT: 5.3ms)\n");
    EXPECT_TRUE(engine.isRunning());
    EXPECT_DOUBLE_EQ(engine.latencyMs(), 128.0 / 48000 * 2000);

    ASSERT_EQ(rig.pull(256), 1);
    {
        test::AllocationCounter allocations(std::this_thread::get_id());
        for (int i = 0; i < 100; ++i)
            rig.pull(256);
        EXPECT_EQ(allocations.count(), 0);
    }
    const auto tape = engine.tapeSlots().tape(0);
    EXPECT_EQ(tape->writeEnd(), 101 * 256);
    EXPECT_EQ(tape->sample(2 * 1000), 0.25f);
    EXPECT_EQ(tape->sample(2 * 1000 + 1), -0.25f);
    std::lock_guard lock(*engine.transport());
    EXPECT_EQ(engine.transport()->headPos, 101 * 256);
    EXPECT_GT(engine.transport()->peakOutL, 0.2f);
}

// A command's change made while the engine was stopped reaches the first
// buffer after start, even when the transport is busy at that moment: the
// render holds no copy from before the stop and waits for the lock.
TEST(AudioEngine, StopThenStartRendersFromAFreshTransportCopy) {
    EngineRig rig;
    AudioEngine& engine = rig.build();
    setTransport(engine, [](TransportState& t) { t.isPlaying = true; });
    engine.start();
    rig.pull(256);
    engine.stop();
    EXPECT_EQ(rig.pull(256), 0);

    setTransport(engine, [](TransportState& t) { t.headPos = 10'000; });
    engine.start();
    {
        std::unique_lock busy(*engine.transport());
        std::thread io([&] { rig.pull(256); });
        // Most often the pull meets the held lock; one that comes after the
        // unlock must give the same head, so load changes nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        busy.unlock();
        io.join();
    }
    std::lock_guard lock(*engine.transport());
    EXPECT_EQ(engine.transport()->headPos, 10'256);
}

TEST(AudioEngine, RetargetFadesPlaybackInOverAtMost256Frames) {
    struct Case {
        double rate;
        int64_t pending;
        int64_t expected;
    };
    for (const Case c : {Case{48000, 0, 256}, Case{8000, 0, 160}, Case{48000, 1000, 1000},
                         Case{48000, 200, 256}}) {
        SCOPED_TRACE(c.rate);
        EngineRig rig;
        AudioEngine& engine = rig.build(configWith(256, c.rate));
        setTransport(engine, [&](TransportState& t) { t.seekFade = c.pending; });
        engine.retargetDevices(std::nullopt, std::nullopt);
        std::lock_guard lock(*engine.transport());
        EXPECT_EQ(engine.transport()->seekFade, c.expected);
    }
}

TEST(AudioEngine, RetargetPreparesANewOutputUnitOnTheGivenDevice) {
    EngineRig rig;
    const AudioDeviceID other = rig.addDevice(EngineRig::stereoDevice("Other"));
    AudioEngine& engine = rig.build();
    engine.start();

    engine.retargetDevices(std::nullopt, other);
    EXPECT_EQ(engine.outputDeviceID(), other);
    EXPECT_FALSE(engine.isRunning());
    EXPECT_TRUE(engine.inputErrors().empty());
    engine.start();
    EXPECT_EQ(rig.hardware.pull(other, 256), 1);
    EXPECT_EQ(rig.hardware.pull(rig.device, 256), 0);

    // No device given: the system's default output.
    engine.retargetDevices(std::nullopt, std::nullopt);
    EXPECT_EQ(engine.outputDeviceID(), rig.device);
}

// A live sender is paused while the hardware is stopped and resumed on start;
// a sender in any other state is left as it is.
TEST(AudioEngine, PausesALiveLanSenderWhileStoppedAndResumesItOnStart) {
    using State = LanSenderStatus::State;
    struct Case {
        State initial;
        int pauses;
        int resumes;
    };
    for (const Case c : {Case{State::live, 1, 1}, Case{State::off, 0, 0}, Case{State::failed, 0, 0},
                         Case{State::starting, 0, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.initial));
        EngineRig rig;
        AudioEngine& engine = rig.build();
        auto sender = std::make_shared<LanSenderDouble>(c.initial);
        engine.setLanSender(sender);
        engine.stop();
        EXPECT_EQ(sender->pauses, c.pauses);
        engine.start();
        EXPECT_EQ(sender->resumes, c.resumes);
        EXPECT_EQ(sender->status().state, c.initial);
    }

    EngineRig rig;
    AudioEngine& engine = rig.build();
    auto sender = std::make_shared<LanSenderDouble>(State::live);
    engine.setLanSender(sender);
    engine.shutdown();
    EXPECT_EQ(sender->status().state, State::paused);
}

// Setting a sender while the engine runs keeps it running, and every slice
// (of the configured 128 frames) then reaches the sender; removing it stops the
// pushes.
TEST(AudioEngine, HandsEveryBufferToTheLanSenderSetWhileRunning) {
    EngineRig rig;
    AudioEngine& engine = rig.build();
    engine.start();
    auto sender = std::make_shared<LanSenderDouble>(LanSenderStatus::State::live);
    engine.setLanSender(sender);
    EXPECT_TRUE(engine.isRunning());
    rig.pull(128);
    rig.pull(256);
    EXPECT_EQ(sender->pushes, 3);

    engine.setLanSender(nullptr);
    EXPECT_TRUE(engine.isRunning());
    rig.pull(128);
    EXPECT_EQ(sender->pushes, 3);
    EXPECT_EQ(sender.use_count(), 1);
}

TEST(AudioEngine, FillsTheRelayRingOnceSet) {
    EngineRig rig;
    AudioEngine& engine = rig.build();
    auto ring = std::make_shared<RelayRing>(4096);
    engine.setRelayRing(ring);
    engine.start();
    rig.pull(256);
    EXPECT_EQ(ring->head(), 256u);
}

} // namespace
} // namespace kr
