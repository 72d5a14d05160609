// The first show of the synced-clips list with 1,000 clips and of the snapshot
// list with 1,000 snapshots: each made, shown and painted from the main
// thread's event loop while a 10 ms lag probe ticks. The clips' show also
// starts a rescan of the library.
#include "LagProbe.h"
#include "Library/CloudLibrary.h"
#include "Library/SessionSnapshots.h"
#include "Platform/Qt/QtMainQueue.h"
#include "Views/Library/CloudLibraryView.h"
#include "Views/Library/SessionSnapshotList.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kClips = 1000;
constexpr int kSnapshots = 1000;

// Over the benchmark's runs, makes `make`'s widget, shows and paints it from
// the event loop and releases it: the worst lateness of the lag probe, in ms.
double worstFirstShowLag(benchmark::State& state, const std::function<QWidget*()>& make) {
    double worst = 0;
    for (auto _ : state) {
        std::unique_ptr<QWidget> widget;
        bool painted = false;
        kr::bench::LagProbe probe;
        QTimer::singleShot(0, [&] {
            widget.reset(make());
            widget->resize(300, 800);
            widget->show();
            widget->repaint();
            painted = true;
        });
        probe.runUntil([&] { return painted; });
        worst = std::max(worst, probe.worstMs());
        state.PauseTiming();
        widget.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    return worst;
}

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
        const double worstLag =
            worstFirstShowLag(state, [&] { return new kr::CloudLibraryView(library); });
        state.counters["clips"] = double(library.clips().get().size());
        state.counters["worst_lag_ms"] = worstLag;
    }
    if (previous) setenv("HOME", previous, 1);
    fs::remove_all(home);
    kr::MainQueue::install(nullptr);
}
BENCHMARK(BM_LibraryPanelFirstShow1000Clips)->Unit(benchmark::kMillisecond)->UseRealTime();

// Snapshots with 96-bin waveforms; their spectra are never asked for.
void BM_SnapshotListFirstShow1000Snapshots(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    kr::bench::application<QApplication>();
    kr::QtMainQueue queue;
    kr::MainQueue::install(&queue);
    char name[] = "/tmp/korvalin-bench-snapshots-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    const fs::path folder(name);
    std::vector<kr::SessionSnapshot> items(kSnapshots);
    for (int i = 0; i < kSnapshots; ++i)
        items[size_t(i)] = {.id = kr::UUID::random(),
                            .name = "Take " + std::to_string(i),
                            .createdAt = 700000000.0 - i,
                            .duration = 61.5,
                            .waveform = std::vector<float>(96, 0.5f)};
    std::ofstream(folder / "index.json") << nlohmann::json(items).dump();
    {
        kr::SessionSnapshots store(folder, [](std::function<void()>) {});
        const double worstLag = worstFirstShowLag(
            state, [&] { return new kr::SessionSnapshotList(store, false, nullptr); });
        state.counters["snapshots"] = double(store.items().get().size());
        state.counters["worst_lag_ms"] = worstLag;
    }
    fs::remove_all(folder);
    kr::MainQueue::install(nullptr);
}
BENCHMARK(BM_SnapshotListFirstShow1000Snapshots)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
