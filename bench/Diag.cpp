#include "Diag/DiagStateDocument.h"
#include "State/LooperState.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

// One push of the diagnostics stream: the document built from the looper state
// and written as text, for a session of range(0) tracks.
static void BM_StateDocumentBuildAndWrite(benchmark::State& state) {
    const auto tracks = static_cast<size_t>(state.range(0));
    kr::LooperState looper;
    looper.trackCount = static_cast<int64_t>(tracks);
    looper.syncedTrackVols = std::vector<float>(tracks, 0.8f);
    looper.syncedTrackMuted = std::vector<bool>(tracks, false);
    looper.syncedTrackSide = std::vector<int64_t>(tracks, 1);
    looper.syncedTrackPeakL = std::vector<float>(tracks, 0.123f);
    looper.syncedTrackPeakR = std::vector<float>(tracks, 0.456f);
    looper.loopActive = true;
    looper.loopOut = 96000;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto text = kr::DiagStateDocument::build(looper).text();
        bytes += text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_StateDocumentBuildAndWrite)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

} // namespace
