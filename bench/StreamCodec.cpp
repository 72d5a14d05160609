#include "KorvalinStream/VXStreamCodec.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>
#include <vector>

// Counts every allocation of the program, so that a benchmark can report the
// allocations of the code it measures. Kept out of line so that the compiler
// does not pair an inlined delete with the library's new.
static std::atomic<int64_t> allocations{0};

[[gnu::noinline]] void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

// The sender encodes one 10 ms stereo packet at a time into its own memory.
static void BM_EncodeAudioPacket(benchmark::State& state) {
    constexpr int64_t frames = 480;
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i % 200) / 100 - 1;
    std::vector<uint8_t> packet(kr::VXStreamCodec::audioWireBytes(frames, 2, false));
    kr::VXStreamAudioHeader header{.codec = 1, .channels = 2, .frames = frames};
    int64_t before = allocations.load();
    for (auto _ : state) {
        ++header.seq;
        benchmark::DoNotOptimize(
            kr::VXStreamCodec::encodeAudio(header, samples.data(), packet.data()));
        benchmark::ClobberMemory();
    }
    state.counters["allocs/packet"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EncodeAudioPacket);
