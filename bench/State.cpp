#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"
#include "State/SessionPersistence.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr int64_t kTracks = 47;

// The quit of a 47-track session that was restored from (or last saved into)
// the same folder, after `changed` tracks were played into since. A changed
// tape costs its bytes (3.84 MB for ten seconds, 46 MB for two minutes), an
// unchanged one a link.
void BM_QuitSave47Tracks(benchmark::State& state) {
    const auto tapeSeconds = static_cast<double>(state.range(0));
    const int64_t changed = state.range(1);
    const fs::path folder =
        fs::temp_directory_path() / ("korvalin-bench-session-" + std::to_string(::getpid()));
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
    // Save lines would mix with the table.
    std::fflush(stdout);
    const int out = ::dup(STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devNull, STDOUT_FILENO);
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
    std::fflush(stdout);
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
    ::close(devNull);
    if (!saved) state.SkipWithError("the session was not saved");
    fs::remove_all(folder);
}
BENCHMARK(BM_QuitSave47Tracks)
    ->ArgNames({"tapeSeconds", "changedTracks"})
    ->ArgsProduct({{10, 120}, {1, 16, 47}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
