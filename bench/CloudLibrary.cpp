#include "Library/CloudLibrary.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A scan of 5,000 files in 200 folders of the cloud drive's "korvalin" folder.
void BM_CloudLibraryScan(benchmark::State& state) {
    char name[] = "/tmp/korvalin-bench-library-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    const fs::path home(name);
    const fs::path drive = home / "Library/Mobile Documents/com~apple~CloudDocs/korvalin";
    for (int folder = 0; folder < 200; ++folder) {
        const fs::path dir =
            drive / ("app" + std::to_string(folder % 10)) / ("take" + std::to_string(folder));
        fs::create_directories(dir);
        for (int file = 0; file < 25; ++file)
            std::ofstream(dir / ("clip" + std::to_string(file) + (file % 5 ? ".wav" : ".txt")));
    }
    const char* previous = std::getenv("HOME");
    setenv("HOME", name, 1);
    kr::CloudLibrary library;
    for (auto _ : state) {
        library.scan();
        benchmark::DoNotOptimize(library.clips().get().size());
    }
    if (previous) setenv("HOME", previous, 1);
    fs::remove_all(home);
}
BENCHMARK(BM_CloudLibraryScan)->Unit(benchmark::kMillisecond);

} // namespace
