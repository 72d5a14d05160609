#include "Audio/TransportState.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/LooperState.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

using namespace kr;

// One tick of the looper-state sync with 256 tracks, each with a recorded
// tape on its current side, alternating between sides A and B. With range(0)
// set, every per-track list has a subscriber, as when the mixer is open.
void BM_LooperStateSync(benchmark::State& state) {
    constexpr int64_t kTracks = 256;
    constexpr double kRate = 48000;
    ManualMainQueue queue;
    MainQueue::install(&queue);

    auto transport = std::make_shared<TransportState>(static_cast<int64_t>(kRate), kRate);
    TapeSlots slots;
    transport->trackCount = kTracks;
    for (int64_t t = 0; t < kTracks; ++t) {
        const int64_t side = t % 2;
        transport->trackSide.store(t, side);
        auto tape = std::make_shared<TapeBuffer>(kRate, 1.0);
        tape->setWriteEnd(t * 100);
        slots.install(TapeSlots::slotIndex(side, t), std::move(tape));
    }

    LooperState looper;
    std::vector<Subscription> views;
    if (state.range(0) != 0) {
        auto watch = [&](auto& list) { views.push_back(list.subscribe([](const auto&) {})); };
        watch(looper.syncedRefOn);
        watch(looper.syncedRefStart);
        watch(looper.syncedRefLen);
        watch(looper.syncedTrackSide);
        watch(looper.syncedTrackMuted);
        watch(looper.syncedTrackVols);
        watch(looper.syncedTrackPeakL);
        watch(looper.syncedTrackPeakR);
    }
    looper.startSync(transport, slots, TapeSlots::kSlotCapacity, nullptr, nullptr, nullptr,
                     nullptr);
    queue.advance(LooperState::kSyncInterval); // sizes the lists

    for (auto _ : state) {
        queue.advance(LooperState::kSyncInterval);
    }
    benchmark::DoNotOptimize(looper.syncedMaxWriteEnd.get());
    MainQueue::install(nullptr);
}
BENCHMARK(BM_LooperStateSync)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
