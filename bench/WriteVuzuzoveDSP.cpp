#include "Audio/WriteVuzuzoveDSP.h"

#include <benchmark/benchmark.h>

// The write effects run per input frame on the render thread; this is the
// cost of one frame with every stage on.
static void BM_WriteVuzuzoveAllStages(benchmark::State& state) {
    kr::WriteVuzuzoveDSP dsp;
    kr::WriteVuzuzoveSettings settings;
    for (kr::WriteFXKind kind : kr::kAllWriteFXKinds)
        settings.stage(kind) = {true, 0.4f, 0.3f};
    float in = 0.25f;
    for (auto _ : state) {
        const kr::StereoFrame out = dsp.process(in, -in, settings, 48000);
        benchmark::DoNotOptimize(out);
        in = -in;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteVuzuzoveAllStages);
