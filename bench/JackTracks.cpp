#include "Audio/AudioEngine.h"
#include "Platform/Audio/JackAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "TrackLoad.h"
#include "support/BusWriter.h"
#include "support/JackDummyServer.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kFrames = 128;
constexpr double kSampleRate = 48000;
constexpr double kTapeSeconds = 4;
// Every share is measured over this many buffers (4 s).
constexpr int64_t kCycles = 1500;
constexpr int64_t kTrackCounts[] = {1, 15, 64, 256};

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// What the engine does while it is measured.
struct Load {
    int64_t tracks = 0; // 0: stopped, one empty tape
    bool recording = false;
};

// The engine with its own bus and sampler buses on the installed hardware.
struct EngineRig {
    explicit EngineRig(const Load& load) {
        kr::AudioEngineConfig config;
        config.sampleRate = kSampleRate;
        config.bufferSize = kFrames;
        config.tapeLengthSeconds = kTapeSeconds;
        engine = std::make_shared<kr::AudioEngine>(
            config, std::nullopt, std::nullopt,
            kr::AudioEngine::Environment{busName.c_str(), &routingBus});
        if (load.tracks > 0)
            kr::bench::playTracks(*engine->transport(), engine->tapeSlots(), load.tracks);
        if (load.recording) kr::bench::recordTake(*engine->transport(), engine->instrumentRack());
        engine->start();
    }
    ~EngineRig() { engine->shutdown(); }

    // Frames the head has moved since the last call, across loop wraps.
    int64_t headAdvance() {
        kr::TransportState& transport = *engine->transport();
        int64_t head = 0;
        {
            std::lock_guard lock(transport);
            head = transport.headPos;
        }
        const int64_t advance = (head - lastHead + transport.tapeLength) % transport.tapeLength;
        lastHead = head;
        return advance;
    }

    kr::test::SharedMemoryName busName;
    kr::KorvalinRoutingBus routingBus;
    std::shared_ptr<kr::AudioEngine> engine;
    int64_t lastHead = 0;
};

// The process's CPU time over kCycles buffers of the engine, in percent of one
// core. A playing engine's buffers are counted by the head; a stopped one's
// by the clock. The server's own CPU is not counted.
double coreShare(kr::ManualMainQueue& queue, const Load& load) {
    EngineRig rig(load);
    std::this_thread::sleep_for(1s); // past the start-up work
    rig.headAdvance();
    const double cpuFrom = processSeconds();
    const auto wallFrom = std::chrono::steady_clock::now();
    int64_t frames = 0;
    while (frames < kCycles * int64_t{kFrames}) {
        std::this_thread::sleep_for(100ms);
        queue.runDue();
        if (load.tracks > 0)
            frames += rig.headAdvance();
        else
            frames = static_cast<int64_t>(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wallFrom).count() *
                kSampleRate);
    }
    return 100 * (processSeconds() - cpuFrom) / (double(frames) / kSampleRate);
}

// The engine on a private JACK dummy server (48000 Hz, 128 frames) with the
// native backend: stopped ("idle%"), playing 1, 15, 64 and 256 tracks of
// four-second tapes ("N trk%"), and 256 tracks with a take on the active one
// (every write stage, three input and three output effects: "256+rec%"), each
// in percent of one core. "%/track" is the marginal cost of a track (the
// least-squares slope over the playing cases), "ns/track-frame" the same per
// frame.
void BM_TracksOnJack(benchmark::State& state) {
    kr::test::JackDummyServer server(kFrames);
    if (!server.start()) {
        state.SkipWithError("jackd did not start");
        return;
    }
    kr::ManualMainQueue queue;
    auto hardware = kr::JackAudioHardware::connect(queue, {.serverName = server.name()});
    if (!hardware) {
        state.SkipWithError("no JACK backend");
        return;
    }
    kr::AudioHardware::install(hardware->get());
    for (auto _ : state) {
        state.counters["idle%"] = coreShare(queue, {});
        double sumN = 0, sumS = 0, sumNN = 0, sumNS = 0;
        for (int64_t tracks : kTrackCounts) {
            const double share = coreShare(queue, {.tracks = tracks});
            state.counters[std::to_string(tracks) + " trk%"] = share;
            const double n = double(tracks);
            sumN += n;
            sumS += share;
            sumNN += n * n;
            sumNS += n * share;
        }
        const double count = double(std::size(kTrackCounts));
        const double slope = (count * sumNS - sumN * sumS) / (count * sumNN - sumN * sumN);
        state.counters["%/track"] = slope;
        state.counters["ns/track-frame"] = slope / 100 * 1e9 / kSampleRate;
        state.counters["256+rec%"] = coreShare(queue, {.tracks = 256, .recording = true});
    }
    kr::AudioHardware::install(nullptr);
}
BENCHMARK(BM_TracksOnJack)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
