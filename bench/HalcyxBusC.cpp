/*
 * Measures two per-buffer costs of the audio input and output paths: reading a resampling input
 * ring, and mixing the shared-memory bus. Both benchmarks play the other side themselves on the
 * same thread, so the timed loops include a ring write or the advance of the slot counters. The
 * bus benchmark maps the host's block a second time by name and acts as the writers through that
 * mapping.
 */
#include "HalcyxBusC/halcyx_bus_host.h"
#include "HalcyxBusC/kr_input_ring.h"

#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kBuffer = 256;

// One 256-frame engine buffer read from a 44.1 kHz stereo device's ring at
// 48 kHz; the device writes what the engine consumes, so the ring stays primed.
void BM_InputRingRead(benchmark::State& state) {
    constexpr double kRatio = 44100.0 / 48000.0;
    kr_input_ring* ring = kr_input_ring_create(2, 65536, 2 * kBuffer, kRatio);
    std::vector<float> inL(kBuffer, 0.25f), inR(kBuffer, -0.25f), outL(kBuffer), outR(kBuffer);
    const std::array<const float*, 2> in{inL.data(), inR.data()};
    const std::array<float*, 2> out{outL.data(), outR.data()};
    // Two writes put in 512 frames before the first read, as many as the 2 * kBuffer given at
    // creation.
    kr_input_ring_write(ring, in.data(), kBuffer);
    kr_input_ring_write(ring, in.data(), kBuffer);
    double owed = 0.0;
    for (auto _ : state) {
        // A buffer consumes 256 * 0.91875 = 235.2 device frames. The fraction is carried over, so
        // about every fifth round writes 236 frames instead of 235.
        owed += kBuffer * kRatio;
        const auto frames = static_cast<int32_t>(owed);
        owed -= kr_input_ring_write(ring, in.data(), frames);
        benchmark::DoNotOptimize(kr_input_ring_read(ring, out.data(), kBuffer));
        benchmark::ClobberMemory();
    }
    state.counters["underruns"] = static_cast<double>(kr_input_ring_underruns(ring));
    kr_input_ring_destroy(ring);
}
BENCHMARK(BM_InputRingRead);

// The bus host mixing eight active slots whose writers each publish one
// buffer of frames between two render buffers.
void BM_HalcyxBusHostMix(benchmark::State& state) {
    const std::string name = "/korvalin-bench-" + std::to_string(getpid());
    halcyx_bus_host* host = halcyx_bus_host_open_named(name.c_str());
    // Without O_CREAT this opens only an existing object, so the host has to be opened first.
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    auto* block = static_cast<std::byte*>(
        mmap(nullptr, HALCYX_BUS_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    close(fd);
    std::vector<std::atomic_ref<uint64_t>> countRefs;
    for (int i = 0; i < HALCYX_BUS_SLOT_COUNT; ++i) {
        std::byte* slot = block + HALCYX_BUS_HEADER_BYTES + i * HALCYX_BUS_SLOT_BYTES;
        *reinterpret_cast<int32_t*>(slot + HALCYX_BUS_SLOT_ACTIVE_OFFSET) = 1;
        countRefs.emplace_back(
            *reinterpret_cast<uint64_t*>(slot + HALCYX_BUS_SLOT_WRITE_COUNT_OFFSET));
    }
    std::vector<float> left(kBuffer), right(kBuffer);
    for (auto _ : state) {
        // No samples are written; only the counts move on by one buffer. This thread alone
        // advances them, so a relaxed load is enough, while the release store is the order a real
        // writer needs to publish its samples before the count.
        for (auto& count : countRefs)
            count.store(count.load(std::memory_order_relaxed) + kBuffer, std::memory_order_release);
        halcyx_bus_host_mix(host, left.data(), right.data(), kBuffer);
        benchmark::ClobberMemory();
    }
    munmap(block, HALCYX_BUS_BYTES);
    halcyx_bus_host_close(host);
    shm_unlink(name.c_str());
}
BENCHMARK(BM_HalcyxBusHostMix);

} // namespace
