#include "Audio/RuntimeFXRackDSP.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cmath>
#include <string>

namespace {

constexpr int kFrames = 256;
constexpr double kSampleRate = 48000;

struct TestBuffer {
    std::array<float, kFrames> left, right;
};

TestBuffer testBuffer() {
    TestBuffer buffer;
    for (int i = 0; i < kFrames; ++i) {
        buffer.left[i] = 0.5f * std::sin(0.05f * float(i));
        buffer.right[i] = 0.5f * std::cos(0.031f * float(i));
    }
    return buffer;
}

// One 256-frame render buffer per iteration, prepared once and processed in
// place as the render does; "buffer" reports the time per buffer, "frame" the
// time per frame.
void processBuffers(benchmark::State& state, const kr::RuntimeFXChainState& chain) {
    kr::RuntimeFXRackDSP rack(kSampleRate);
    const TestBuffer input = testBuffer();
    rack.process(0, 0, chain); // the reset on the first frame stays out of the timing
    for (auto _ : state) {
        TestBuffer buffer = input;
        rack.prepare(chain);
        rack.process(buffer.left.data(), buffer.right.data(), kFrames);
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["buffer"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
    state.counters["frame"] = benchmark::Counter(
        kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RuntimeFXEffect(benchmark::State& state) {
    const kr::FXSlotEffect effect = kr::kFXSlotEffectPalette[state.range(0)];
    state.SetLabel(std::string(kr::rawValue(effect)));
    processBuffers(state, {.slot0 = {.effect = effect, .stage = 1}, .slot1 = {}, .slot2 = {}});
}
BENCHMARK(BM_RuntimeFXEffect)->DenseRange(0, int(kr::kFXSlotEffectPalette.size()) - 1);

// All three slots busy with the costliest effects at their stage II presets.
void BM_RuntimeFXFullRack(benchmark::State& state) {
    processBuffers(state, {.slot0 = {.effect = kr::FXSlotEffect::wobble, .stage = 1},
                           .slot1 = {.effect = kr::FXSlotEffect::flanger, .stage = 1},
                           .slot2 = {.effect = kr::FXSlotEffect::phaser, .stage = 1}});
}
BENCHMARK(BM_RuntimeFXFullRack);

} // namespace
