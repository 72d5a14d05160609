#include "KorvalinStream/VXStreamRing.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace {

// The render thread's cost of handing one 512-frame stereo block to the sender.
void BM_StreamRingPush512(benchmark::State& state) {
    kr::VXStreamRing ring(1.0, 192000, 8192);
    const std::vector<float> left(512, 0.25f), right(512, -0.25f);
    uint64_t hostTime = 0;
    for (auto _ : state) {
        ring.push(left.data(), right.data(), 512, ++hostTime, 48000);
        // The consumer frees the space without reading, as a drain would.
        ring.discardAll();
    }
}
BENCHMARK(BM_StreamRingPush512);

} // namespace
