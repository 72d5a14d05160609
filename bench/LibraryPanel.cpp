// The first show of the synced-clips list with 1,000 clips: the panel made,
// shown and painted from the main thread's event loop while a 10 ms lag probe
// ticks. The show also starts a rescan of the library.
#include "LagProbe.h"
#include "Library/CloudLibrary.h"
#include "Platform/Qt/QtMainQueue.h"
#include "Views/CloudLibraryView.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kClips = 1000;

void BM_LibraryPanelFirstShow1000Clips(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    kr::bench::application<QApplication>();
    kr::QtMainQueue queue;
    kr::MainQueue::install(&queue);
    char name[] = "/tmp/korvalin-bench-panel-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    const fs::path home(name);
    const fs::path dir = home / "Library/Mobile Documents/com~apple~CloudDocs/korvalin/takes";
    fs::create_directories(dir);
    for (int clip = 0; clip < kClips; ++clip)
        std::ofstream(dir / ("take " + std::to_string(clip) + ".wav"));
    const char* previous = std::getenv("HOME");
    setenv("HOME", name, 1);
    {
        kr::CloudLibrary library;
        {
            const auto before = library.lastScan().get();
            kr::bench::LagProbe settle;
            library.scan();
            settle.runUntil([&] { return library.lastScan().get() != before; });
        }
        double worstLag = 0;
        for (auto _ : state) {
            std::unique_ptr<kr::CloudLibraryView> panel;
            bool painted = false;
            kr::bench::LagProbe probe;
            QTimer::singleShot(0, [&] {
                panel = std::make_unique<kr::CloudLibraryView>(library);
                panel->resize(300, 800);
                panel->show();
                panel->repaint();
                painted = true;
            });
            probe.runUntil([&] { return painted; });
            worstLag = std::max(worstLag, probe.worstMs());
            state.PauseTiming();
            panel.reset();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        state.counters["clips"] = double(library.clips().get().size());
        state.counters["worst_lag_ms"] = worstLag;
    }
    if (previous) setenv("HOME", previous, 1);
    fs::remove_all(home);
    kr::MainQueue::install(nullptr);
}
BENCHMARK(BM_LibraryPanelFirstShow1000Clips)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
