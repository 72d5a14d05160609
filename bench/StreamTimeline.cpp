/*
 * Times playback pulls from a timeline filled through the calls a connection would make: reset,
 * audio packets, then a clock exchange. Both benchmarks pull from the same timeline over the same
 * times, so their difference is the cost of the interpolation.
 */
#include "KorvalinStream/VXStreamCodec.h"
#include "KorvalinStream/VXStreamTimeline.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {

constexpr int64_t second = 1'000'000'000;

// A timeline holding 20 s of a tone at the nominal rate, with an exact clock.
void fill(kr::VXStreamTimeline& t) {
    t.resetConnection();
    std::vector<uint8_t> payload(480 * 4);
    for (size_t i = 0; i < 480; ++i) {
        const auto pcm = kr::VXStreamCodec::floatToPCM16(
            static_cast<float>(0.5 * std::sin(0.13 * static_cast<double>(i))));
        for (size_t c = 0; c < 2; ++c) {
            // Low byte first: 0x1234 is stored as 34 12, at bytes 0 and 1 of a frame for the left
            // channel, 2 and 3 for the right.
            payload[4 * i + 2 * c] = static_cast<uint8_t>(pcm & 0xFF);
            payload[4 * i + 2 * c + 1] = static_cast<uint8_t>((pcm >> 8) & 0xFF);
        }
    }
    for (int64_t index = 0; index < 48'000 * 20; index += 480) {
        // Packet 1 starts at frame 480, which gives 10,000,000 ns; it is ingested with an arrival
        // 10 ms later.
        const auto time = static_cast<uint64_t>(index * second / 48'000);
        t.ingestAudio({.codec = 1,
                       .channels = 2,
                       .frames = 480,
                       .sampleIndex = static_cast<uint64_t>(index),
                       .timeNs = time},
                      payload, time + 10'000'000);
    }
    // The middle stamps lie 250 µs from each outer one, so the two clocks agree: (250 - 250) / 2 =
    // 0.
    t.ingestPong(second, second + 250'000, second + 250'000, second + 500'000);
}

kr::VXStreamTimeline& filledTimeline() {
    static kr::VXStreamTimeline timeline(30.0);
    // A static initializer runs fill once, on the first call, outside the timed loop.
    static const bool filled = (fill(timeline), true);
    (void)filled;
    return timeline;
}

// The playback path: one pull of 256 frames at 44.1 kHz; the per-frame cost
// is the time per iteration over 256.
void pull256(benchmark::State& state, kr::VXStreamInterpolation interpolation) {
    auto& timeline = filledTimeline();
    std::vector<float> left(256), right(256);
    double now = 2.0 * second;
    for (auto _ : state) {
        // Each pull moves on by about 5.8 ms; turning back at 18 s keeps it 2 s from either end of
        // the audio.
        now = now < 18.0 * second ? now + 256 / 44'100.0 * 1e9 : 2.0 * second;
        benchmark::DoNotOptimize(timeline.pull(left.data(), right.data(), 256, 44'100,
                                               kr::VXStreamTimeline::LiveLatency::fixed(80),
                                               static_cast<uint64_t>(now), interpolation));
    }
    state.counters["ns/frame"] =
        benchmark::Counter(256.0 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TimelinePullHermite(benchmark::State& state) {
    pull256(state, kr::VXStreamInterpolation::hermite);
}
BENCHMARK(BM_TimelinePullHermite);

void BM_TimelinePullSinc(benchmark::State& state) {
    pull256(state, kr::VXStreamInterpolation::sinc);
}
BENCHMARK(BM_TimelinePullSinc);

} // namespace
