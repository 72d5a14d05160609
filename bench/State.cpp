#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"
#include "SessionBench.h"
#include "State/SessionPersistence.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;

using kr::bench::benchFolder;
using kr::bench::kRate;
using kr::bench::kTakeTapeLength;
using kr::bench::QuietStdout;
using kr::bench::TakeSession;
constexpr int64_t kTracks = 47;

// The quit of a 47-track session that was restored from (or last saved into)
// the same folder, after `changed` tracks were played into since. A changed
// tape costs its bytes (3.84 MB for ten seconds, 46 MB for two minutes), an
// unchanged one a link.
void BM_QuitSave47Tracks(benchmark::State& state) {
    const auto tapeSeconds = static_cast<double>(state.range(0));
    const int64_t changed = state.range(1);
    const fs::path folder = benchFolder("session");
    fs::create_directories(folder);
    kr::TapeSlots slots;
    auto first = std::make_shared<kr::TapeBuffer>(kRate, tapeSeconds);
    kr::TransportState transport(first->length(), kRate);
    transport.trackCount = kTracks;
    for (int64_t track = 0; track < kTracks; ++track) {
        auto tape = track == 0 ? first : std::make_shared<kr::TapeBuffer>(kRate, tapeSeconds);
        float* samples = tape->writableBuffer();
        for (int64_t i = 0; i < tape->count(); ++i)
            samples[i] = static_cast<float>((i + track) % 97) / 97.0f - 0.5f;
        tape->setWriteEnd(tape->length());
        slots.install(kr::TapeSlots::slotIndex(0, track), std::move(tape));
    }
    const QuietStdout quiet;
    bool saved = kr::SessionPersistence::save(transport, slots, folder);
    for (auto _ : state) {
        state.PauseTiming();
        for (int64_t track = 0; track < changed; ++track) {
            auto tape = slots.tape(kr::TapeSlots::slotIndex(0, track));
            tape->setSample(0, tape->sample(0) + 0.25f);
        }
        state.ResumeTiming();
        saved = saved && kr::SessionPersistence::save(transport, slots, folder);
    }
    if (!saved) state.SkipWithError("the session was not saved");
    fs::remove_all(folder);
}
BENCHMARK(BM_QuitSave47Tracks)
    ->ArgNames({"tapeSeconds", "changedTracks"})
    ->ArgsProduct({{10, 120}, {1, 16, 47}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Takes of 0.4 s and takes that fill the tape.
void takeLengths(benchmark::internal::Benchmark* bench) {
    bench->ArgName("takeMillis")
        ->Arg(400)
        ->Arg(120'000)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// The quit: every track changed since the session was restored.
void BM_QuitTakes20Tracks(benchmark::State& state) {
    const fs::path folder = benchFolder("takes");
    fs::create_directories(folder);
    TakeSession session(state.range(0));
    const QuietStdout quiet;
    bool saved = kr::SessionPersistence::save(session.transport, session.slots, folder);
    for (auto _ : state) {
        state.PauseTiming();
        session.change();
        state.ResumeTiming();
        saved = saved && kr::SessionPersistence::save(session.transport, session.slots, folder);
    }
    if (!saved) state.SkipWithError("the session was not saved");
    fs::remove_all(folder);
}
BENCHMARK(BM_QuitTakes20Tracks)->Apply(takeLengths);

// The looper of a freshly built engine: slot 0 holds the only tape.
struct FreshLooper {
    FreshLooper() : transport(kTakeTapeLength, kRate) {
        slots.install(
            0, std::make_shared<kr::TapeBuffer>(kRate, kr::TapeBuffer::Frames{kTakeTapeLength}));
    }
    kr::TransportState transport;
    kr::TapeSlots slots;
};

// The start: the session restored into a fresh looper, until every tape is in
// its slot. With coldCache 1 every read comes from the disk, as after a reboot;
// with 0 from the page cache, as after a quit.
void BM_RestoreTakes20Tracks(benchmark::State& state) {
    const bool coldCache = state.range(1) != 0;
    const fs::path folder = benchFolder("restore");
    fs::create_directories(folder);
    const QuietStdout quiet;
    bool restored = [&] {
        TakeSession session(state.range(0));
        return kr::SessionPersistence::save(session.transport, session.slots, folder);
    }();
    for (auto _ : state) {
        state.PauseTiming();
        auto looper = std::make_unique<FreshLooper>();
        if (coldCache) kr::bench::evictFromPageCache(folder);
        state.ResumeTiming();
        restored =
            restored &&
            kr::SessionPersistence::restore(looper->transport, looper->slots, folder).complete();
        state.PauseTiming();
        looper.reset();
        state.ResumeTiming();
    }
    if (!restored) state.SkipWithError("the session was not restored");
    fs::remove_all(folder);
}
BENCHMARK(BM_RestoreTakes20Tracks)
    ->ArgNames({"takeMillis", "coldCache"})
    ->ArgsProduct({{400, 120'000}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
