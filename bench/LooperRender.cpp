#include "Audio/LooperRender.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kFrames = 256;
constexpr double kSampleRate = 48000;
constexpr double kBudgetSeconds = kFrames / kSampleRate; // 5.33 ms
constexpr double kTapeSeconds = 0.5;

// An instrument that plays a steady tone into the input.
class Tone final : public kr::RenderBlock {
public:
    kr::RenderStatus render(kr::RenderFlags&, const kr::AudioTimeStamp&, uint32_t frames, int64_t,
                            kr::AudioBufferList output, kr::PullInputBlock*) override {
        for (uint32_t k = 0; k < frames; ++k) {
            output[0].data[k] = 0.25f;
            output[1].data[k] = -0.25f;
        }
        return kr::kRenderNoError;
    }
};

// One 256-frame buffer per iteration with `tracks` tracks playing, each on a
// tape of its own, a reference window on every second track, loop cells, and
// recording on the active track with every write stage and three input
// effects on. "budget%" is the share of the buffer's real-time budget.
void BM_LooperRender(benchmark::State& state) {
    const auto tracks = state.range(0);
    kr::TransportState transport(static_cast<int64_t>(kSampleRate * kTapeSeconds), kSampleRate);
    kr::TapeSlots slots;
    // A bus of its own with no writers, so that the mix costs what an idle bus costs.
    const std::string busName = "/korvalin-bench-" + std::to_string(getpid());
    kr::HalcyxBusReader busReader(busName.c_str());
    shm_unlink(busName.c_str()); // the mapping stays until the reader goes
    kr::AUInstrumentRack rack(kFrames);
    kr::AUEffectChain inputChain(kFrames), outputChain(kFrames);
    kr::StereoRingBus samplerReturn;
    kr::LooperRender render(
        {transport, slots, busReader, rack, inputChain, outputChain, samplerReturn}, kFrames);
    render.setHasOutputUnit(true);
    rack.loadSlot(0, std::make_shared<Tone>(), nullptr, "tone");

    for (int64_t t = 0; t < tracks; ++t) {
        auto tape = std::make_shared<kr::TapeBuffer>(kSampleRate, kTapeSeconds);
        for (int64_t i = 0; i < tape->count(); ++i)
            tape->setSample(i, 0.001f * static_cast<float>(i % 1000));
        slots.install(t, tape);
    }
    {
        std::lock_guard lock(transport);
        transport.trackCount = tracks;
        transport.loopActive = true;
        transport.loopDivisions = 16;
        for (int64_t t = 0; t < tracks; t += 2) {
            transport.trackRefOn.store(t, true);
            transport.trackRefStart.store(t, 1000);
            transport.trackRefLen.store(t, 4800);
            transport.cellRefOffset.store(t * 128 + 3, 240);
        }
        transport.isPlaying = transport.isRecording = true;
        for (kr::WriteFXKind kind : kr::kAllWriteFXKinds)
            transport.fx.writeFX.stage(kind).enabled = true;
        transport.fx.inputFX = {.slot0 = {.effect = kr::FXSlotEffect::wobble, .stage = 1},
                                .slot1 = {.effect = kr::FXSlotEffect::flanger, .stage = 1},
                                .slot2 = {.effect = kr::FXSlotEffect::hall, .stage = 1}};
    }

    std::vector<float> left(kFrames), right(kFrames);
    auto buffers = kr::stereoBuffers(left.data(), right.data(), kFrames);
    kr::RenderFlags flags = 0;
    render.render(flags, {}, kFrames, buffers); // the effects reset on their first frame
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        render.render(flags, {}, kFrames, buffers);
        benchmark::DoNotOptimize(left.data());
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double perBuffer = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["budget%"] = 100 * perBuffer / kBudgetSeconds;
}
BENCHMARK(BM_LooperRender)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

} // namespace
