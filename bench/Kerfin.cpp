/*
 * Times the sampler's audio work in blocks of 256 frames and reports it as a share of the time
 * such a block lasts. The first benchmark calls the voice mixer directly on a hand-built snapshot;
 * the second runs a whole engine on a virtual device with a manual clock, where the loop itself
 * pulls each block. Both finish their setup and trigger eight sections before the clock starts.
 */
#include "Audio/KorvalinRoutingBus.h"
#include "Audio/TapeBuffer.h"
#include "Kerfin/KerfinBuffer.h"
#include "Kerfin/KerfinEngine.h"
#include "Kerfin/KerfinState.h"
#include "Kerfin/KerfinVoices.h"
#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {

constexpr int64_t kFrames = 256;
constexpr double kSampleRate = 48000;
constexpr double kBudgetSeconds = kFrames / kSampleRate; // 5.33 ms

// Eight looping voices, each on a pitched section of a 10-second sample, one
// 256-frame block per iteration. "budget%" is the share of the block's
// real-time budget.
void BM_KerfinMixVoices(benchmark::State& state) {
    kr::KerfinBuffer buffer(kSampleRate, 480000);
    // The channels get ramps of different lengths and signs: the left climbs to 0.999 every 1000
    // frames, the right falls to -0.699 every 700.
    for (int64_t i = 0; i < buffer.capacity(); ++i)
        buffer.setFrame(i, {0.001f * float(i % 1000), -0.001f * float(i % 700)});
    kr::KerfinRenderSnapshot snap{.buffer = &buffer, .length = 480000, .globalEnd = 480000};
    snap.chokeMode = false;
    snap.sectionGain.fill(0.8f);
    std::vector<kr::KerfinCommand> triggers;
    for (int64_t s = 0; s < 8; ++s) {
        // Loop modes alternate between 1 and 2, pitch runs from -4 to +3 semitones plus 0 to 91
        // cents, and sections 0, 3 and 6 play in reverse.
        snap.sectionLoopMode[s] = 1 + s % 2;
        snap.sectionPitchSemi[s] = s - 4;
        snap.sectionPitchCents[s] = 13 * s;
        snap.sectionReverse[s] = s % 3 == 0;
        triggers.push_back(kr::KerfinTriggerSection{s, std::nullopt, 1});
    }
    kr::KerfinVoices voices;
    // The triggers are applied once, outside the timed loop, so the voices have to keep looping
    // through the whole run.
    voices.applyCommands(triggers, &snap, &buffer);

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        float left = 0, right = 0;
        for (int64_t i = 0; i < kFrames; ++i)
            voices.mixVoices(snap, buffer, snap.length, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double perBlock = elapsed.count() / static_cast<double>(state.iterations());
    // A block that takes 53.3 µs gives 1 %.
    state.counters["budget%"] = 100 * perBlock / kBudgetSeconds;
}
BENCHMARK(BM_KerfinMixVoices)->Unit(benchmark::kMicrosecond);

// One whole 256-frame render cycle of the engine: snapshot, send bus read,
// eight looping voices, return bus write and the write-back.
void BM_KerfinRenderCycle(benchmark::State& state) {
    kr::ManualMainQueue queue;
    kr::VirtualAudioHardware hardware(queue, kr::VirtualAudioHardware::Clock::manual);
    kr::AudioHardware::install(&hardware);
    kr::VirtualAudioDevice description;
    description.name = "Bench";
    description.uid = "virtual:bench";
    description.outputStreams = {2};
    const kr::AudioDeviceID device = hardware.addDevice(description).value();
    {
        // This scope ends before the hardware is uninstalled, so the engine, the bus and the model
        // are destroyed while the device still exists.
        kr::KerfinState model;
        kr::KorvalinRoutingBus bus;
        kr::KerfinEngine engine(model, device, kr::KerfinEngine::Environment{&bus});
        engine.start();
        model.setEngine(&engine);
        kr::TapeBuffer tape(kSampleRate, 10.0);
        for (int64_t i = 0; i < tape.count(); ++i)
            tape.setSample(i, 0.001f * static_cast<float>(i % 1000));
        model.load(tape, 0, tape.length(), 1, 8);
        model.setChokeMode(false);
        for (int64_t s = 0; s < 8; ++s) {
            // Lands ten frames inside section s, at frame 60010 for s = 1. Activation comes first
            // because the loop and pitch calls below act on the selected section.
            model.activateSectionFromAbsolute(s * tape.length() / 8 + 10);
            model.toggleForwardLoopSelected();
            // Runs from -70 to 70 in steps of 20, so it is never 0.
            model.adjustSelectedPitch(0, 20 * s - 70);
            model.triggerSection(s, std::nullopt, 1);
        }
        std::vector<float> send(kFrames, 0.01f);

        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            // Each cycle writes one block before the pull and reads one after it, so what goes
            // into and out of the buses stays in step.
            bus.korvalinToKerfin.write(send.data(), send.data(), kFrames);
            hardware.pull(device, kFrames);
            float sink[kFrames];
            bus.kerfinToKorvalinInput.read(sink, sink, kFrames);
            benchmark::DoNotOptimize(sink);
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const double perCycle = elapsed.count() / static_cast<double>(state.iterations());
        state.counters["budget%"] = 100 * perCycle / kBudgetSeconds;
        // Detached first, because the engine is declared after the model and so is destroyed
        // before it.
        model.setEngine(nullptr);
    }
    kr::AudioHardware::install(nullptr);
}
BENCHMARK(BM_KerfinRenderCycle)->Unit(benchmark::kMicrosecond);

} // namespace
