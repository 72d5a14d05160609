/*
 * Times two pieces of stream rate conversion apart: a resampler fed 10 ms stereo blocks and
 * drained after each one, and a single table read at moving fractional positions. Both reuse input
 * built before the timed loop, so making samples costs nothing in the results.
 */
#include "KorvalinStream/VXSincTable.h"
#include "KorvalinStream/VXStreamResampler.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {

// The sender's converter from 44.1 to 48 kHz, in output frames per second.
void BM_Resample44100To48000(benchmark::State& state) {
    kr::VXStreamResampler resampler(44100, 48000, 8192);
    std::vector<float> input(2 * 441);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    std::vector<float> out(2 * 16384);
    int64_t frames = 0;
    for (auto _ : state) {
        resampler.feed(input.data(), 441);
        // 441 frames at 44.1 kHz make about 480 at 48 kHz, far below the 16384 asked for.
        frames += resampler.produce(out.data(), 16384).frames;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample44100To48000);

// One sinc read of the receive side's table, per stereo frame.
void BM_RecorderSincRead(benchmark::State& state) {
    const auto& table = kr::VXSincTable::recorder();
    std::vector<float> frames(2 * 64, 0.25f);
    double position = 20;
    for (auto _ : state) {
        // The position stays from 20 to below 40.37, well inside the 64 frames, while steps of
        // 0.37 vary its fraction.
        position = position < 40 ? position + 0.37 : 20;
        benchmark::DoNotOptimize(table.read(position, [&](int64_t i) { return &frames[2 * i]; }));
    }
}
BENCHMARK(BM_RecorderSincRead);

} // namespace
