/*
 * Runs the whole engine on a JACK server in real time and inspects what lands on the tape. Each
 * test builds an engine on the installed hardware, loads a sound source into rack slot 0, sets the
 * transport to play and record, and polls the tape until enough frames are written or a time limit
 * passes. The engine is stopped before the tape is read. One test measures the level of a hosted
 * synthesizer, the other the pitch of a sine after the configured sample rate was refused.
 */
#include "Audio/AudioEngine.h"
#include "Platform/Audio/RtAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/BusWriter.h"
#include "support/Eventually.h"
#include "support/TestPlugins.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

namespace kr {
namespace {

class AudioEngineOnJack : public test::LV2PluginSuite {
protected:
    void SetUp() override {
        // A skip here leaves out the test body but not `TearDown`, which therefore runs with
        // nothing installed.
        if (!std::getenv("JACK_DEFAULT_SERVER")) GTEST_SKIP() << "no JACK server named";
        auto connected = RtAudioHardware::connect(RtAudioApi::jack, queue);
        ASSERT_TRUE(connected) << "status " << connected.error();
        hardware = std::move(*connected);
        // The engine is handed no hardware of its own, so this must come before a test builds one.
        AudioHardware::install(hardware.get());
    }
    // `hardware` is destroyed only with the fixture, so it is still alive when it is uninstalled
    // here.
    void TearDown() override { AudioHardware::install(nullptr); }

    ManualMainQueue queue;
    std::unique_ptr<AudioHardware> hardware;
    test::SharedMemoryName busName;
    KorvalinRoutingBus routingBus;
};

// Level over both channels together. The samples are interleaved, so 24000 frames make 48000
// values to sum and to divide by.
double rms(const TapeBuffer& tape, int64_t frames) {
    double sum = 0;
    for (int64_t i = 0; i < 2 * frames; ++i)
        sum += double(tape.sample(i)) * tape.sample(i);
    return std::sqrt(sum / double(2 * frames));
}

// The dummy server's clock drives the output unit: a hosted synthesizer played
// through its MIDI block is recorded onto the tape as the play head moves.
TEST_F(AudioEngineOnJack, RecordsAHostedInstrumentOntoTheTapeInRealTime) {
    // The unit takes at most 256 frames a call, the same as the engine's buffer size below.
    const auto unit = load(kPluginTypeInstrument, test::kMdaJX10Uri, 256);
    ASSERT_TRUE(unit && unit->allocateRenderResources());

    AudioEngineConfig config;
    config.bufferSize = 256;
    config.tapeLengthSeconds = 4;
    auto engine = std::make_shared<AudioEngine>(
        config, std::nullopt, std::nullopt, AudioEngine::Environment{busName.c_str(), &routingBus});
    ASSERT_EQ(engine->sampleRate(), 48000);
    engine->instrumentRack().loadSlot(0, unit->renderBlock(), unit->midiBlock(), "JX10");
    // A note-on for the first MIDI channel, note 57, velocity 110. It is sent before the engine
    // starts, so it has to be kept until the first render.
    const std::array<uint8_t, 3> noteOn{0x90, 57, 110};
    engine->instrumentRack().midiBlock(0)->send(MidiBlock::kImmediateSampleTime, 0, noteOn);
    {
        // The transport's flags are changed under its lock, and the block releases the lock before
        // the engine starts.
        std::lock_guard lock(*engine->transport());
        engine->transport()->isPlaying = engine->transport()->isRecording = true;
    }
    engine->start();
    ASSERT_TRUE(engine->isRunning());

    const auto tape = engine->tapeSlots().tape(0);
    constexpr int64_t kWanted = 24'000; // half a second of audio
    const auto giveUp = std::chrono::steady_clock::now() + test::kHangLimit;
    // Ends on enough audio or on the deadline; the assertion after the stop tells which it was.
    while (tape->writeEnd() < kWanted && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Comes before the assertions, so the engine is stopped even if one fails and no longer writes
    // to the tape while it is read.
    engine->stop();

    ASSERT_GE(tape->writeEnd(), kWanted);
    EXPECT_GT(rms(*tape, kWanted), 1e-3);
    std::lock_guard lock(*engine->transport());
    EXPECT_GE(engine->transport()->headPos, kWanted);
    EXPECT_GT(engine->transport()->peakOutL, 0);
}

// A sine of a fixed frequency at the rate it is made for.
class Sine final : public RenderBlock {
public:
    // The phase advance per frame in radians: 440 Hz at 48000 Hz gives about 0.0576.
    Sine(double frequency, double sampleRate) : step_(2 * M_PI * frequency / sampleRate) {}
    RenderStatus render(RenderFlags&, const AudioTimeStamp&, uint32_t frames, int64_t,
                        AudioBufferList output, PullInputBlock*) override {
        // The phase carries over from call to call, so the wave runs on without a jump where two
        // buffers meet. Both output channels must be present.
        for (uint32_t k = 0; k < frames; ++k, phase_ += step_) {
            output[0].data[k] = output[1].data[k] = static_cast<float>(0.5 * std::sin(phase_));
        }
        return kRenderNoError;
    }

private:
    double step_;
    double phase_ = 0;
};

// Rising zero crossings of the left channel per second at `rate`.
double frequency(const TapeBuffer& tape, int64_t frames, double rate) {
    int64_t rising = 0;
    // Even sample indices are the left channel. A sine crosses upwards once a period, so one
    // second of 440 Hz gives about 440; a wave starting exactly at zero has no negative sample
    // before it, which loses one crossing, within the test's tolerance of 2.
    for (int64_t f = 1; f < frames; ++f)
        rising += tape.sample(2 * (f - 1)) < 0 && tape.sample(2 * f) >= 0;
    return static_cast<double>(rising) * rate / static_cast<double>(frames);
}

// The server runs at 48 kHz only: the engine takes the server's rate, says so,
// and what it records plays at the right pitch.
TEST_F(AudioEngineOnJack, RunsAtTheServersRateWhenTheConfiguredOneIsRefused) {
    AudioEngineConfig config;
    config.sampleRate = 44'100;
    config.bufferSize = 256;
    config.tapeLengthSeconds = 4;
    testing::internal::CaptureStdout();
    // Built while stdout is captured, because the message about the refused rate is expected from
    // the constructor.
    auto engine = std::make_shared<AudioEngine>(
        config, std::nullopt, std::nullopt, AudioEngine::Environment{busName.c_str(), &routingBus});
    // Pushes buffered text out, so that it is in the capture before that is read.
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(engine->sampleRate(), 48000);
    const auto output = hardware->defaultDevice(AudioScope::output);
    ASSERT_TRUE(output);
    EXPECT_NE(printed.find("Audio: 44100 Hz not available on " + *hardware->name(*output) +
                           "; using 48000 Hz\n"),
              std::string::npos)
        << printed;

    // Made for the rate the engine reports, not the configured 44100. A sine needs no notes, so
    // there is no MIDI block.
    engine->instrumentRack().loadSlot(0, std::make_shared<Sine>(440, engine->sampleRate()), nullptr,
                                      "sine");
    {
        std::lock_guard lock(*engine->transport());
        engine->transport()->isPlaying = engine->transport()->isRecording = true;
    }
    engine->start();
    ASSERT_TRUE(engine->isRunning());
    const auto tape = engine->tapeSlots().tape(0);
    constexpr int64_t kWanted = 48'000;
    const auto giveUp = std::chrono::steady_clock::now() + test::kHangLimit;
    while (tape->writeEnd() < kWanted && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    engine->stop();
    ASSERT_GE(tape->writeEnd(), kWanted);
    // Measured at the rate the hardware reports, independently of the engine. A sine made for
    // 44100 Hz would come out near 479 here.
    EXPECT_NEAR(frequency(*tape, kWanted, *hardware->nominalSampleRate(*output)), 440, 2);
}

} // namespace
} // namespace kr
