// A scan of 20,000 files in the cloud drive's "korvalin" folder, 16,000 of them
// clips, run from the main thread's event loop while a 10 ms lag probe ticks.
#include "Library/CloudLibrary.h"

#include "LagProbe.h"
#include "Platform/Qt/QtMainQueue.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// 800 folders of 25 files make the 20,000 files.
constexpr int kFolders = 800;
constexpr int kFilesPerFolder = 25;

void BM_CloudLibraryScan20000Files(benchmark::State& state) {
    kr::bench::application<QCoreApplication>();
    kr::QtMainQueue queue;
    kr::MainQueue::install(&queue);
    char name[] = "/tmp/korvalin-bench-library-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    const fs::path home(name);
    const fs::path drive = home / "Library/Mobile Documents/com~apple~CloudDocs/korvalin";
    for (int folder = 0; folder < kFolders; ++folder) {
        // The folders spread over 20 parents of 40 each: take3 and take23 both lie in app3.
        const fs::path dir =
            drive / ("app" + std::to_string(folder % 20)) / ("take" + std::to_string(folder));
        fs::create_directories(dir);
        // In each folder files 0, 5, 10, 15 and 20 become .txt and the other 20 .wav, so 800 * 20
        // = 16,000 are clips.
        for (int file = 0; file < kFilesPerFolder; ++file)
            std::ofstream(dir / ("clip" + std::to_string(file) + (file % 5 ? ".wav" : ".txt")));
    }
    const char* previous = std::getenv("HOME");
    // mkdtemp has filled in the name in place, so HOME is now the folder that holds the tree built
    // above.
    setenv("HOME", name, 1);
    const double residentBefore = kr::bench::residentMB("VmRSS");
    double worstLag = 0, residentGrowth = 0;
    size_t clips = 0;
    {
        // The inner scope ends the library before HOME is put back, the tree removed and the main
        // queue uninstalled.
        kr::CloudLibrary library;
        for (auto _ : state) {
            // The end of a scan shows as a change of lastScan, so its value is taken before the
            // scan is queued.
            const auto scansBefore = library.lastScan().get();
            kr::bench::LagProbe probe;
            // The timer only queues the scan. It starts once runUntil turns the event loop, with
            // the probe already made, so time it spends on the main thread can show as lag.
            QTimer::singleShot(0, [&library] { library.scan(); });
            probe.runUntil([&] { return library.lastScan().get() != scansBefore; });
            worstLag = std::max(worstLag, probe.worstMs());
            residentGrowth =
                std::max(residentGrowth, kr::bench::residentMB("VmRSS") - residentBefore);
            clips = library.clips().get().size();
        }
    }
    state.counters["clips"] = double(clips);
    state.counters["worst_lag_ms"] = worstLag;
    state.counters["rss_growth_MB"] = residentGrowth;
    state.counters["peak_rss_growth_MB"] = kr::bench::residentMB("VmHWM") - residentBefore;
    if (previous) setenv("HOME", previous, 1);
    fs::remove_all(home);
    kr::MainQueue::install(nullptr);
}
BENCHMARK(BM_CloudLibraryScan20000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
