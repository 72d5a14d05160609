#include "Audio/TapeSlots.h"
#include "Kit/ManualFrameClock.h"
#include "KorvalinMode/KRAdditiveTriangles.h"
#include "KorvalinMode/KRStageCanvas.h"
#include "KorvalinMode/KRStageLayout.h"
#include "KorvalinMode/KRStageModel.h"
#include "KorvalinMode/KRStageView.h"
#include "KorvalinMode/KRWave.h"
#include "LagProbe.h"
#include "State/LooperState.h"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kSampleRate = 48000;

// The tape's first `frames` frames: a sine that turns by `step` radians a
// frame, the same on both channels.
void writeSine(kr::TapeBuffer& tape, int64_t frames, double step, double peak = 1) {
    for (int64_t f = 0; f < frames; ++f) {
        const auto value = static_cast<float>(peak * std::sin(static_cast<double>(f) * step));
        tape.setSample(2 * f, value);
        tape.setSample(2 * f + 1, value);
    }
}

// One lane's peaks as the stage reads them every frame: 230 columns over the
// whole tape, a reference window on. The cost depends on the column count,
// not on the tape's length, so both tapes should cost the same.
void BM_Peaks(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    auto tape = std::make_shared<kr::TapeBuffer>(kSampleRate, seconds);
    writeSine(*tape, tape->length(), 0.01);
    const kr::KRLaneSource source{.tape = tape, .refOn = true, .refStart = 1000, .refLen = 24000};
    const kr::KRView view{.start = 0,
                          .length = tape->length(),
                          .tapeLength = tape->length(),
                          .loopIn = 0,
                          .loopOut = tape->length(),
                          .loopActive = true,
                          .loopDivisions = 4};
    for (auto _ : state)
        benchmark::DoNotOptimize(kr::KRWave::peaks(source, view, 230, 0.0178));
}
BENCHMARK(BM_Peaks)->ArgName("seconds")->Arg(6)->Arg(600)->Unit(benchmark::kMicrosecond);

void ensureGuiApp() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    kr::bench::application<QApplication>();
}

// One lane's spikes at 1920 points wide and 16 high, as 64 tracks lay them in
// a 1920×1080 window: 240 flat triangles 42 points wide at their base, every
// other one hanging, of lengths up to the lane's half height and colours up
// to a third of full.
struct LaneSpikes {
    static constexpr int kSpikes = 240;
    static constexpr double kWidth = 1920;
    static constexpr double kHeight = 16;
    struct Spike {
        QPointF a, b, apex;
        uint32_t pixel;
    };

    LaneSpikes() {
        ensureGuiApp();
        std::mt19937 random(7);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int i = 0; i < kSpikes; ++i) {
            const double xc = kWidth / kSpikes * (i + 0.5);
            const double length = (0.3 + 0.7 * unit(random)) * kHeight / 2;
            const double side = i % 2 == 0 ? -1 : 1;
            const auto channel = [&] { return static_cast<int>(30 + 60 * unit(random)); };
            spikes.push_back(
                {{xc - 21, kHeight / 2},
                 {xc + 21, kHeight / 2},
                 {xc + 4 * (unit(random) - 0.5), kHeight / 2 + side * length},
                 kr::KRAdditiveTriangles::pixel(QColor(channel(), channel(), channel(), 96), 1)});
        }
        painter.begin(&image);
    }

    std::vector<Spike> spikes;
    QImage image{static_cast<int>(kWidth), static_cast<int>(kHeight),
                 QImage::Format_ARGB32_Premultiplied};
    QPainter painter;
};

// The lane rasterised whole into a kept picture.
void BM_LaneSpikes(benchmark::State& state) {
    LaneSpikes lane;
    kr::KRAdditiveTriangles triangles;
    for (auto _ : state) {
        triangles.begin(lane.painter, QRectF(0, 0, LaneSpikes::kWidth, LaneSpikes::kHeight));
        for (const LaneSpikes::Spike& s : lane.spikes)
            triangles.fillPixel(s.a, s.b, s.apex, s.pixel);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LaneSpikes)->Unit(benchmark::kMicrosecond);

// Every other 64-column tile of the lane rasterised anew, as kept tiles are:
// each with the spikes that reach into it, many of them across its borders.
void BM_LaneSpikesInTiles(benchmark::State& state) {
    constexpr int kTile = 64;
    LaneSpikes lane;
    kr::KRAdditiveTriangles triangles;
    triangles.begin(lane.painter, QRectF(0, 0, LaneSpikes::kWidth, LaneSpikes::kHeight));
    // The spikes of each tile, found once: the kept tiles find them as they
    // compare the frame with the last.
    std::vector<std::vector<LaneSpikes::Spike>> tiles;
    for (int from = 0; from < triangles.width(); from += 2 * kTile) {
        auto& tile = tiles.emplace_back();
        for (const LaneSpikes::Spike& s : lane.spikes) {
            const auto [first, end] = triangles.reach(s.a, s.b, s.apex).columns;
            if (first < from + kTile && end > from) tile.push_back(s);
        }
    }
    for (auto _ : state) {
        for (size_t t = 0; t < tiles.size(); ++t) {
            const int from = static_cast<int>(t) * 2 * kTile;
            triangles.beginColumns(from, from + kTile);
            for (const LaneSpikes::Spike& s : tiles[t])
                triangles.fillPixel(s.a, s.b, s.apex, s.pixel);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LaneSpikesInTiles)->Unit(benchmark::kMicrosecond);

// A session whose tracks hold these tapes on side A, at full volume.
struct LaneSession {
    explicit LaneSession(const std::vector<std::shared_ptr<kr::TapeBuffer>>& tapes) {
        const auto lanes = static_cast<int64_t>(tapes.size());
        looper.trackCount = lanes;
        looper.syncedTrackVols = std::vector<float>(tapes.size(), 1.0f);
        for (int64_t track = 0; track < lanes; ++track) {
            const auto& tape = tapes[static_cast<size_t>(track)];
            looper.tapeLength = tape->length();
            looper.syncedMaxWriteEnd = std::max(looper.syncedMaxWriteEnd.get(), tape->writeEnd());
            slots.install(kr::TapeSlots::slotIndex(0, track), tape);
        }
        looper.tapeSlots = &slots;
    }

    kr::TapeSlots slots;
    kr::LooperState looper;
};

// `lanes` 6-second tapes, each its own tone.
std::vector<std::shared_ptr<kr::TapeBuffer>> ownTones(int64_t lanes) {
    std::vector<std::shared_ptr<kr::TapeBuffer>> tapes;
    for (int64_t track = 0; track < lanes; ++track) {
        auto tape = std::make_shared<kr::TapeBuffer>(kSampleRate, 6.0);
        writeSine(*tape, tape->length(), 0.01 * static_cast<double>(track + 1));
        tape->setWriteEnd(tape->length());
        tapes.push_back(std::move(tape));
    }
    return tapes;
}

// A session of `lanes` tracks of 6-second tapes, each its own tone, playing.
struct StageSession : LaneSession {
    explicit StageSession(int64_t lanes) : LaneSession(ownTones(lanes)) {
        looper.activeTrack = 1;
        looper.isPlaying = true;
    }
};

// One stage frame as the window paints it at 60 Hz, the head moving on by a
// frame each time. Arguments: lanes, width and height in points, pixel ratio,
// and cold (1: a new model every frame, so nothing is kept from an earlier
// frame) or cached (0: the model kept, as the window keeps it). The frame
// budget is 16.7 ms.
void BM_StageFrame(benchmark::State& state) {
    ensureGuiApp();
    const int64_t lanes = state.range(0);
    const double width = static_cast<double>(state.range(1));
    const double height = static_cast<double>(state.range(2));
    const auto scale = static_cast<double>(state.range(3));
    const bool cold = state.range(4) != 0;
    StageSession session(lanes);
    kr::LooperState& looper = session.looper;

    const kr::KRStageLayout layout({width, height}, lanes);
    QImage image(static_cast<int>(width * scale), static_cast<int>(height * scale),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    auto model = std::make_unique<kr::KRStageModel>();
    double t = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            model = std::make_unique<kr::KRStageModel>();
            state.ResumeTiming();
        }
        looper.headPos = static_cast<int64_t>(t * kSampleRate) % looper.tapeLength;
        image.fill(Qt::black);
        QPainter painter(&image);
        model->render(painter, layout, looper, t, scale, false, true, -35);
        t += 1.0 / 60;
    }
}
BENCHMARK(BM_StageFrame)
    ->ArgNames({"lanes", "w", "h", "scale", "cold"})
    ->Args({3, 1084, 304, 2, 0})
    ->Args({3, 1084, 304, 2, 1})
    ->Args({64, 1920, 1080, 1, 0})
    ->Args({64, 1920, 1080, 1, 1})
    ->Unit(benchmark::kMillisecond);

constexpr int64_t kTake = 2 * static_cast<int64_t>(kSampleRate);

// A 2-minute tape that holds a 2-second take of a 440 Hz tone.
std::shared_ptr<kr::TapeBuffer> toneTake() {
    auto tape = std::make_shared<kr::TapeBuffer>(kSampleRate, 120.0);
    writeSine(*tape, kTake, 2 * std::numbers::pi * 440 / kSampleRate, 0.5);
    tape->setWriteEnd(kTake);
    return tape;
}

// A session of `lanes` tracks that each hold the same take, looped, as the
// program-level benchmark records it.
struct ToneSession : LaneSession {
    explicit ToneSession(int64_t lanes)
        : LaneSession(std::vector(static_cast<size_t>(lanes), toneTake())) {
        looper.loopIn = 0;
        looper.loopOut = kTake;
        looper.loopActive = true;
        looper.latencyMs = 10.7;
        looper.headPos = kTake / 3;
    }
};

// Counts the area of the paint events a widget gets.
class PaintedArea final : public QObject {
public:
    explicit PaintedArea(QWidget& widget) { widget.installEventFilter(this); }
    int64_t pixels = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                pixels += static_cast<int64_t>(r.width()) * r.height();
        return false;
    }
};

// The stage's view in a window of the given size, its frames driven by hand.
struct StageWindow {
    StageWindow(int64_t lanes, int width, int height, bool playing) : session(lanes) {
        session.looper.isPlaying = playing;
        view = std::make_unique<kr::KRStageView>(session.looper, nullptr, nullptr, false, nullptr,
                                                 clock);
        painted = std::make_unique<PaintedArea>(*view->canvas());
        view->resize(width, height);
        view->show();
        clock.tick(1000, 0, 800000000);
        // The cursor's entrance and the lanes' first pictures.
        for (int i = 0; i < 120; ++i)
            step();
        painted->pixels = 0;
        tilesBefore = view->canvas()->tilesRasterised();
    }

    // A frame of the benchmark's own, apart from those of the start.
    [[gnu::noinline]] void frame() {
        step();
        ++frames;
    }

    // One frame as the program runs it: the clock's tick, then the repaints
    // it asked for.
    [[gnu::noinline]] void step() {
        if (session.looper.isPlaying) {
            kr::LooperState& looper = session.looper;
            looper.headPos = (looper.headPos + 800) % looper.loopOut;
        }
        clock.advance(1.0 / 60);
        QCoreApplication::processEvents();
    }

    ToneSession session;
    kr::ManualFrameClock clock;
    std::unique_ptr<kr::KRStageView> view;
    std::unique_ptr<PaintedArea> painted;
    int64_t frames = 0;
    int64_t tilesBefore = 0;
};

// One frame of the program's window: the stage stopped (the gem spins and the
// lanes' spikes drift) or playing. Arguments: lanes, the window's width and
// height, playing. Counts the stage's pixels painted and the lanes' tiles
// rasterised per frame.
void BM_StageWindow(benchmark::State& state) {
    ensureGuiApp();
    StageWindow window(state.range(0), static_cast<int>(state.range(1)),
                       static_cast<int>(state.range(2)), state.range(3) != 0);
    // A fixed count of frames per iteration when asked for, so that runs
    // under callgrind (at --benchmark_min_time=0) count the same frames.
    const int batch = std::max(qEnvironmentVariableIntValue("KR_BENCH_FRAMES"), 1);
    for (auto _ : state)
        for (int i = 0; i < batch; ++i)
            window.frame();
    state.counters["painted"] = static_cast<double>(window.painted->pixels) /
                                static_cast<double>(std::max<int64_t>(window.frames, 1));
    state.counters["tiles"] =
        static_cast<double>(window.view->canvas()->tilesRasterised() - window.tilesBefore) /
        static_cast<double>(std::max<int64_t>(window.frames, 1));
}
BENCHMARK(BM_StageWindow)
    ->ArgNames({"lanes", "w", "h", "playing"})
    ->Args({2, 700, 269, 0})
    ->Args({2, 1920, 1080, 0})
    ->Args({2, 1920, 1080, 1})
    ->Args({64, 1920, 1080, 0})
    ->Args({64, 700, 269, 1})
    ->Args({64, 1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
