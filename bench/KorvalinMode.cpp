#include "KorvalinMode/KRWave.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>

namespace {

constexpr double kSampleRate = 48000;

// One lane's peaks as the stage reads them every frame: 230 columns over the
// whole tape, a reference window on. The cost depends on the column count,
// not on the tape's length, so both tapes should cost the same.
void BM_Peaks(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    auto tape = std::make_shared<kr::TapeBuffer>(kSampleRate, seconds);
    for (int64_t f = 0; f < tape->length(); ++f) {
        const float value = static_cast<float>(std::sin(static_cast<double>(f) * 0.01));
        tape->setSample(2 * f, value);
        tape->setSample(2 * f + 1, value);
    }
    const kr::KRLaneSource source{.tape = tape, .refOn = true, .refStart = 1000, .refLen = 24000};
    const kr::KRView view{.start = 0,
                          .length = tape->length(),
                          .tapeLength = tape->length(),
                          .loopIn = 0,
                          .loopOut = tape->length(),
                          .loopActive = true,
                          .loopDivisions = 4};
    for (auto _ : state)
        benchmark::DoNotOptimize(kr::KRWave::peaks(source, view, 230, 0.0178));
}
BENCHMARK(BM_Peaks)->ArgName("seconds")->Arg(6)->Arg(600)->Unit(benchmark::kMicrosecond);

} // namespace
