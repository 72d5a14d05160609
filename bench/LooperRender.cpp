#include "Audio/LooperRender.h"

#include "TrackLoad.h"

#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kFrames = 128;
constexpr double kSampleRate = 48000;
constexpr double kBudgetSeconds = kFrames / kSampleRate; // 2.667 ms
constexpr double kTapeSeconds = 0.5;

// The render with all it is lent: tapes and the engine's parts, an idle bus.
struct BenchRig {
    explicit BenchRig(double tapeSeconds = kTapeSeconds)
        : transport{static_cast<int64_t>(kSampleRate * tapeSeconds), kSampleRate} {
        render.setHasOutputUnit(true);
        shm_unlink(busName.c_str()); // the mapping stays until the reader goes
    }

    void renderBuffer() {
        render.render(flags, {}, kFrames, buffers);
        benchmark::DoNotOptimize(left.data());
    }

    // Times one buffer per iteration; "budget%" is the share of the buffer's
    // real-time budget, "ns/track-frame" the time per buffer over its frames
    // and tracks.
    void run(benchmark::State& state) {
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
            renderBuffer();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        report(state, elapsed.count() / static_cast<double>(state.iterations()));
    }

    // How the thread spends the rest of a buffer period before each buffer:
    // asleep, as a device's callback thread is between buffers, or spinning
    // on the clock, which keeps the core awake and its thread on it.
    enum class Rest { sleep, spin };

    // As run(), with a rest of 0.9 buffer period before each buffer: what a
    // buffer costs once other work has had the core and its caches. Each
    // buffer is timed on run()'s clock, which is read without a system call:
    // where the kernel's page tables are kept apart, a system call empties
    // the TLB, and a measure must not cost one case what it spares the other.
    void runAfterRest(benchmark::State& state, Rest how) {
        const auto rest = std::chrono::duration<double>(0.9 * kBudgetSeconds);
        double spent = 0;
        for (auto _ : state) {
            if (how == Rest::sleep)
                std::this_thread::sleep_for(rest);
            else
                spinFor(rest);
            const auto before = std::chrono::steady_clock::now();
            renderBuffer();
            const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - before;
            state.SetIterationTime(seconds.count());
            spent += seconds.count();
        }
        report(state, spent / static_cast<double>(state.iterations()));
    }

    static void spinFor(std::chrono::duration<double> rest) {
        const auto until = std::chrono::steady_clock::now() + rest;
        while (std::chrono::steady_clock::now() < until) {
        }
    }

    void report(benchmark::State& state, double perBuffer) const {
        state.counters["budget%"] = 100 * perBuffer / kBudgetSeconds;
        state.counters["ns/track-frame"] =
            1e9 * perBuffer / static_cast<double>(kFrames * transport.trackCount);
    }

    kr::TransportState transport;
    kr::TapeSlots slots;
    // A bus of its own with no writers, so that the mix costs what an idle bus costs.
    const std::string busName = "/korvalin-bench-" + std::to_string(getpid());
    kr::HalcyxBusReader busReader{busName.c_str()};
    kr::AUInstrumentRack rack{kFrames};
    kr::AUEffectChain inputChain{kFrames}, outputChain{kFrames};
    kr::StereoRingBus samplerReturn, samplerSend;
    kr::LooperRender render{
        {transport, slots, busReader, rack, inputChain, outputChain, samplerReturn, samplerSend},
        kFrames};
    std::vector<float> left = std::vector<float>(kFrames), right = left;
    std::array<kr::AudioBuffer, 2> buffers = kr::stereoBuffers(left.data(), right.data(), kFrames);
    kr::RenderFlags flags = 0;
};

// BM_LooperRender's load on the rig, its first buffer rendered.
void loadTracks(BenchRig& rig, kr::RelayRing& relayRing, int64_t tracks) {
    rig.render.setRelayRing(&relayRing);
    kr::bench::playTracks(rig.transport, rig.slots, tracks);
    kr::bench::recordTake(rig.transport, rig.rack);
    rig.renderBuffer(); // the effects reset on their first frame
}

// One 128-frame buffer per iteration with `tracks` tracks playing, each on a
// tape of its own, a reference window on every second track, loop cells,
// recording on the active track with every write stage, three input and three
// output effects on, auto-attenuation, and the relay ring fed.
void BM_LooperRender(benchmark::State& state) {
    BenchRig rig;
    kr::RelayRing relayRing(kr::RelayRing::capacityFor(500, kSampleRate));
    loadTracks(rig, relayRing, state.range(0));
    rig.run(state);
}
BENCHMARK(BM_LooperRender)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

// BM_LooperRender's 256 tracks and take with the thread resting between
// buffers: set against it, what the interval costs the render on this
// machine. The tapes are as long as on the JACK server's benchmark, 4 s: long
// enough to be kept in huge pages.
void renderAfterRest(benchmark::State& state, BenchRig::Rest how) {
    BenchRig rig(4);
    kr::RelayRing relayRing(kr::RelayRing::capacityFor(500, kSampleRate));
    loadTracks(rig, relayRing, state.range(0));
    rig.runAfterRest(state, how);
}

// Asleep between buffers.
void BM_LooperRenderAfterRest(benchmark::State& state) {
    renderAfterRest(state, BenchRig::Rest::sleep);
}
// Spinning between buffers: no wake-up, only the interval.
void BM_LooperRenderAfterSpin(benchmark::State& state) {
    renderAfterRest(state, BenchRig::Rest::spin);
}
// 1500 buffers: 4 s, as the measurement on a JACK server takes.
void afterRestCases(benchmark::internal::Benchmark* cases) {
    cases->Arg(256)->Iterations(1500)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_LooperRenderAfterRest)->Apply(afterRestCases);
BENCHMARK(BM_LooperRenderAfterSpin)->Apply(afterRestCases);

// 256 tracks playing silence after one loud buffer, timed at once (0) or after
// that many seconds of silence, when every meter has decayed: the two should
// cost the same.
void BM_SilentTracks(benchmark::State& state) {
    const auto silentSeconds = state.range(0);
    BenchRig rig;
    auto tape = std::make_shared<kr::TapeBuffer>(kSampleRate, kTapeSeconds);
    for (int64_t i = 0; i < 2 * static_cast<int64_t>(kFrames); ++i)
        tape->setSample(i, 0.9f);
    for (int64_t t = 0; t < 256; ++t)
        rig.slots.install(t, tape);
    {
        std::lock_guard lock(rig.transport);
        rig.transport.trackCount = 256;
        rig.transport.isPlaying = true;
        rig.transport.loopActive = true;
        rig.transport.loopIn = kFrames; // the loud frames play once
    }
    rig.renderBuffer();
    for (int64_t i = 0; i < silentSeconds * static_cast<int64_t>(kSampleRate) / kFrames; ++i)
        rig.renderBuffer();
    rig.run(state);
}
BENCHMARK(BM_SilentTracks)->Arg(0)->Arg(10)->Unit(benchmark::kMicrosecond);

} // namespace
