/*
 * Times two jobs of the session library on preview files written to the temporary directory:
 * analysing one long file, and a player that is sent seeks faster than it may open the files. The
 * process id in the paths keeps parallel runs apart. In the second benchmark the loops themselves
 * run the main queue and pull the audio output, so opening and playback move on as the benchmark
 * drives them.
 */
#include "Audio/TapeBuffer.h"
#include "Export/WAVExporter.h"
#include "Library/LibrarySpectrum.h"
#include "Library/SessionLibraryPlayer.h"
#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <unistd.h>

// The snapshot list's thumbnail of a 10-minute stereo float preview: 96
// columns of 24 bands, 192 transforms of 1024 points whatever the file's length.
static void BM_LibrarySpectrumTenMinuteStereo(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("korvalin-bench-spectrum-" + std::to_string(getpid()) + ".wav");
    {
        // The tape lives in its own scope: 57.6 million floats, about 230 MB, are freed before the
        // timing starts.
        kr::TapeBuffer tape(48000, 600);
        float* samples = tape.writableBuffer();
        // The index counts interleaved samples, so a period of 97 is 48.5 frames in each channel,
        // a tone of about 990 Hz.
        for (int64_t i = 0; i < tape.count(); ++i)
            samples[i] = 0.3f * static_cast<float>(std::sin(i * 2 * std::numbers::pi / 97.0));
        if (!kr::WAVExporter::exportTape(tape, 0, tape.length(), 1, false, path)) {
            state.SkipWithError("cannot write the preview file");
            return;
        }
    }
    for (auto _ : state) {
        auto spectrum = kr::LibrarySpectrum::analyze(path, 96, 24);
        if (!spectrum) {
            state.SkipWithError(spectrum.error().description().c_str());
            // Leaves the loop instead of returning, so the file is still removed below.
            break;
        }
        benchmark::DoNotOptimize(spectrum);
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_LibrarySpectrumTenMinuteStereo)->Unit(benchmark::kMillisecond);

// Twenty seeks over snapshot rows whose one-minute previews are still opening,
// one every 10 ms as a drag sends them: the time from the last seek until the
// newest preview has its player, until it plays (a play asked at once, and its
// place moving on as the output pulls), and the time to release the player
// right after the last seek.
static void BM_PreviewTwentySeeksWhileOpening(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    kr::ManualMainQueue queue;
    kr::MainQueue::install(&queue);
    kr::VirtualAudioHardware hardware{queue, kr::VirtualAudioHardware::Clock::manual};
    kr::AudioHardware::install(&hardware);
    kr::VirtualAudioDevice out;
    out.name = "Out";
    out.outputStreams = {2};
    const kr::AudioDeviceID device = hardware.addDevice(out).value();
    const auto folder = std::filesystem::temp_directory_path() /
                        ("korvalin-bench-preview-" + std::to_string(getpid()));
    std::vector<kr::SessionSnapshot> rows(20);
    for (kr::SessionSnapshot& row : rows) {
        row.id = kr::UUID::random();
        // The player is handed just a row and the folder, so the file has to lie under the row's
        // id in this form.
        const auto file = folder / row.id.uppercaseText() / "preview.wav";
        std::filesystem::create_directories(file.parent_path());
        kr::TapeBuffer tape(48000, 60);
        if (!kr::WAVExporter::exportTape(tape, 0, tape.length(), 1, false, file)) {
            state.SkipWithError("cannot write the preview file");
            return;
        }
    }
    // These keep the slowest iteration, not the mean.
    double worstOpen = 0, worstPlay = 0, worstRelease = 0;
    const auto since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        auto player = std::make_unique<kr::SessionLibraryPlayer>();
        Clock::time_point lastSeek;
        for (const kr::SessionSnapshot& row : rows) {
            player->seek(row, folder, 0.5);
            // Taken after the call returns, so the time spent inside seek itself is not counted.
            lastSeek = Clock::now();
            const auto next = lastSeek + std::chrono::milliseconds(10);
            // The queue runs between seeks, so finished openings can be delivered meanwhile. The
            // last row skips the wait and goes straight on to the measured part.
            while (&row != &rows.back() && Clock::now() < next)
                queue.runDue();
        }
        while (!player->audio())
            queue.runDue();
        worstOpen = std::max(worstOpen, since(lastSeek));
        // Read before playback is asked for, so the first advance past it shows that sound is
        // being consumed.
        const double from = player->audio()->currentTime();
        player->toggle(rows.back(), folder);
        // Each pull takes 256 frames, 5.33 ms of audio at 48 kHz, without waiting that long.
        while (player->audio()->currentTime() <= from)
            hardware.pull(device, 256);
        // Still counted from the last seek, so this includes the opening time above.
        worstPlay = std::max(worstPlay, since(lastSeek));
        // A second burst with no pause and no queue run in between, so the release below can meet
        // openings still under way.
        for (const kr::SessionSnapshot& row : rows)
            player->seek(row, folder, 0.25);
        const auto releasing = Clock::now();
        // Destroys the player here, so the time covers its whole destructor.
        player.reset();
        worstRelease = std::max(worstRelease, since(releasing));
    }
    state.counters["newest_opened_ms"] = worstOpen;
    state.counters["newest_plays_ms"] = worstPlay;
    state.counters["release_ms"] = worstRelease;
    std::filesystem::remove_all(folder);
    // Both globals point at locals of this function and are cleared before those go out of scope.
    kr::AudioHardware::install(nullptr);
    kr::MainQueue::install(nullptr);
}
BENCHMARK(BM_PreviewTwentySeeksWhileOpening)->Unit(benchmark::kMillisecond)->UseRealTime();
