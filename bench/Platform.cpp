#include "Platform/Time/HostClock.h"

#include <benchmark/benchmark.h>

// The host clock is read on the render thread once per buffer.
static void BM_HostClock(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kr::hostTimeNanos());
}
BENCHMARK(BM_HostClock);
