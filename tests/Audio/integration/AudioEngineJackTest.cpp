#include "Audio/AudioEngine.h"
#include "Platform/ManualMainQueue.h"
#include "Platform/RtAudioHardware.h"
#include "support/BusWriter.h"
#include "support/TestPlugins.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace kr {
namespace {

class AudioEngineOnJack : public test::LV2PluginSuite {
protected:
    void SetUp() override {
        if (!std::getenv("JACK_DEFAULT_SERVER")) GTEST_SKIP() << "no JACK server named";
        auto connected = RtAudioHardware::connect(RtAudioApi::jack, queue);
        ASSERT_TRUE(connected) << "status " << connected.error();
        hardware = std::move(*connected);
        AudioHardware::install(hardware.get());
    }
    void TearDown() override { AudioHardware::install(nullptr); }

    ManualMainQueue queue;
    std::unique_ptr<AudioHardware> hardware;
    test::SharedMemoryName busName;
    KorvalinRoutingBus routingBus;
};

double rms(const TapeBuffer& tape, int64_t frames) {
    double sum = 0;
    for (int64_t i = 0; i < 2 * frames; ++i)
        sum += double(tape.sample(i)) * tape.sample(i);
    return std::sqrt(sum / double(2 * frames));
}

// The dummy server's clock drives the output unit: a hosted synthesizer played
// through its MIDI block is recorded onto the tape as the play head moves.
TEST_F(AudioEngineOnJack, RecordsAHostedInstrumentOntoTheTapeInRealTime) {
    const auto unit = load(kPluginTypeInstrument, test::kMdaJX10Uri, 256);
    ASSERT_TRUE(unit && unit->allocateRenderResources());

    AudioEngineConfig config;
    config.bufferSize = 256;
    config.tapeLengthSeconds = 4;
    auto engine = std::make_shared<AudioEngine>(
        config, std::nullopt, std::nullopt, AudioEngine::Environment{busName.c_str(), &routingBus});
    ASSERT_EQ(engine->sampleRate(), 48000);
    engine->instrumentRack().loadSlot(0, unit->renderBlock(), unit->midiBlock(), "JX10");
    const std::array<uint8_t, 3> noteOn{0x90, 57, 110};
    engine->instrumentRack().midiBlock(0)->send(MidiBlock::kImmediateSampleTime, 0, noteOn);
    {
        std::lock_guard lock(*engine->transport());
        engine->transport()->isPlaying = engine->transport()->isRecording = true;
    }
    engine->start();
    ASSERT_TRUE(engine->isRunning());

    const auto tape = engine->tapeSlots().tape(0);
    constexpr int64_t kWanted = 24'000; // half a second of audio
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tape->writeEnd() < kWanted && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    engine->stop();

    ASSERT_GE(tape->writeEnd(), kWanted);
    EXPECT_GT(rms(*tape, kWanted), 1e-3);
    std::lock_guard lock(*engine->transport());
    EXPECT_GE(engine->transport()->headPos, kWanted);
    EXPECT_GT(engine->transport()->peakOutL, 0);
}

} // namespace
} // namespace kr
