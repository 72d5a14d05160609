#include "Audio/TrackMergeInput.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

constexpr double kSampleRate = 48000;
constexpr double kTapeSeconds = 60;

// One merge per iteration of two fully recorded 60-second tapes: plain tracks
// (two vector additions), or with a reference window and 16 loop cells whose
// sources and offsets vary on the merged-away track. Time is per merge,
// the result tape's allocation included.
void BM_TrackMerge(benchmark::State& state) {
    const bool referenced = state.range(0) != 0;
    kr::TransportState transport(static_cast<int64_t>(kSampleRate * kTapeSeconds), kSampleRate);
    std::vector<std::shared_ptr<kr::TapeBuffer>> slots(kr::TapeSlots::kSlotCount);
    for (int64_t slot : {kr::TapeSlots::slotIndex(0, 0), kr::TapeSlots::slotIndex(0, 1),
                         kr::TapeSlots::slotIndex(1, 1)}) {
        auto tape = std::make_shared<kr::TapeBuffer>(kSampleRate, kTapeSeconds);
        for (int64_t i = 0; i < tape->count(); ++i)
            tape->setSample(i, 0.001f * static_cast<float>(i % 1000));
        tape->setWriteEnd(tape->length());
        slots[slot] = std::move(tape);
    }
    if (referenced) {
        transport.loopActive = true;
        transport.loopDivisions = 16;
        transport.trackRefOn.store(1, true);
        transport.trackRefStart.store(1, 48000);
        transport.trackRefLen.store(1, 24000 * 7);
        for (int64_t cell = 0; cell < 16; ++cell) {
            transport.cellRefSource.store(1, cell, cell % 2);
            transport.cellRefOffset.store(1, cell, (cell % 3 - 1) * 1200);
        }
    }
    const kr::TrackMergeInput below(0, transport, slots);
    const kr::TrackMergeInput merged(1, transport, slots);
    for (auto _ : state) {
        auto result = kr::TrackMergeInput::mix(merged, below);
        benchmark::DoNotOptimize(result->buffer());
    }
}
BENCHMARK(BM_TrackMerge)->ArgName("windowAndCells")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
