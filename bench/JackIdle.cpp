#include "Audio/AudioEngine.h"
#include "Platform/Audio/JackAudioHardware.h"
#include "Platform/Audio/RtAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "support/BusWriter.h"
#include "support/JackDummyServer.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Connect = std::unique_ptr<kr::AudioHardware> (*)(kr::MainQueue& queue,
                                                       const std::string& server);

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Before: the devices through RtAudio's JACK API, which its poll re-reads with
// a client of its own every second.
std::unique_ptr<kr::AudioHardware> rtAudioJack(kr::MainQueue& queue, const std::string& server) {
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    auto hardware = kr::RtAudioHardware::connect(kr::RtAudioApi::jack, queue);
    return hardware ? std::move(*hardware) : nullptr;
}

// After: the native backend, which hears changes from JACK's callbacks.
std::unique_ptr<kr::AudioHardware> nativeJack(kr::MainQueue& queue, const std::string& server) {
    auto hardware = kr::JackAudioHardware::connect(queue, {.serverName = server});
    return hardware ? std::move(*hardware) : nullptr;
}

// The process's CPU while a started, idle engine plays silence on a JACK
// dummy server (48000 Hz, 256 frames) for 10 s. "cpu%" is the process's CPU
// time over the wall time, in percent of one core; the server's own is not
// counted.
void BM_IdleEngineOnJack(benchmark::State& state, Connect connect) {
    kr::test::JackDummyServer server;
    if (!server.start()) {
        state.SkipWithError("jackd did not start");
        return;
    }
    kr::ManualMainQueue queue;
    auto hardware = connect(queue, server.name());
    if (!hardware) {
        state.SkipWithError("no JACK backend");
        return;
    }
    kr::AudioHardware::install(hardware.get());
    kr::test::SharedMemoryName busName;
    kr::KorvalinRoutingBus routingBus;
    kr::AudioEngineConfig config;
    config.bufferSize = 256;
    config.tapeLengthSeconds = 2;
    auto engine = std::make_shared<kr::AudioEngine>(
        config, std::nullopt, std::nullopt,
        kr::AudioEngine::Environment{busName.c_str(), &routingBus});
    engine->start();
    std::this_thread::sleep_for(1s); // past the start-up work

    for (auto _ : state) {
        const double cpuFrom = processSeconds();
        const auto wallFrom = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - wallFrom < 10s) {
            queue.runDue();
            std::this_thread::sleep_for(100ms);
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallFrom).count();
        state.counters["cpu%"] = 100 * (processSeconds() - cpuFrom) / wall;
    }
    engine.reset();
    kr::AudioHardware::install(nullptr);
}

BENCHMARK_CAPTURE(BM_IdleEngineOnJack, rtaudio, &rtAudioJack)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_IdleEngineOnJack, native, &nativeJack)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
