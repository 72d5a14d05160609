#include "Audio/TapeBuffer.h"
#include "Export/WAVExporter.h"
#include "Library/LibrarySpectrum.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>
#include <string>
#include <unistd.h>

// The snapshot list's thumbnail of a 10-minute stereo float preview: 96
// columns of 24 bands, 192 transforms of 1024 points whatever the file's length.
static void BM_LibrarySpectrumTenMinuteStereo(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("korvalin-bench-spectrum-" + std::to_string(getpid()) + ".wav");
    {
        kr::TapeBuffer tape(48000, 600);
        float* samples = tape.writableBuffer();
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
            break;
        }
        benchmark::DoNotOptimize(spectrum);
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_LibrarySpectrumTenMinuteStereo)->Unit(benchmark::kMillisecond);
