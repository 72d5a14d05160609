#include "Audio/TapeSlots.h"
#include "KorvalinMode/KRStageLayout.h"
#include "KorvalinMode/KRStageModel.h"
#include "KorvalinMode/KRWave.h"
#include "State/LooperState.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>

namespace {

constexpr double kSampleRate = 48000;

// One lane's peaks as the stage reads them every frame: 230 columns over the
// whole tape, a reference window on. The cost depends on the column count,
// not on the tape's length, so both tapes should cost the same.
void BM_Peaks(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    auto tape = std::make_shared<kr::TapeBuffer>(kSampleRate, seconds);
    for (int64_t f = 0; f < tape->length(); ++f) {
        const float value = static_cast<float>(std::sin(static_cast<double>(f) * 0.01));
        tape->setSample(2 * f, value);
        tape->setSample(2 * f + 1, value);
    }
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

// One stage frame as the window paints it at 60 Hz: three lanes of 6-second
// tapes playing, 1,084 × 304 points at pixel ratio 2. The frame budget is
// 16.7 ms; a frame should stay below 8 ms.
void BM_StageFrame(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_KorvalinMode";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);

    kr::TapeSlots slots;
    kr::LooperState looper;
    looper.trackCount = 3;
    looper.activeTrack = 1;
    looper.isPlaying = true;
    looper.syncedTrackVols = std::vector<float>(3, 1.0f);
    for (int64_t track = 0; track < 3; ++track) {
        auto tape = std::make_shared<kr::TapeBuffer>(kSampleRate, 6.0);
        for (int64_t f = 0; f < tape->length(); ++f) {
            const auto value = static_cast<float>(std::sin(static_cast<double>(f) * 0.01));
            tape->setSample(2 * f, value);
            tape->setSample(2 * f + 1, value);
        }
        tape->setWriteEnd(tape->length());
        looper.tapeLength = tape->length();
        slots.install(kr::TapeSlots::slotIndex(0, track), std::move(tape));
    }
    looper.tapeSlots = &slots;
    looper.syncedMaxWriteEnd = looper.tapeLength.get();

    const kr::KRStageLayout layout({1084, 304}, 3);
    QImage image(2168, 608, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    kr::KRStageModel model;
    double t = 0;
    for (auto _ : state) {
        looper.headPos = static_cast<int64_t>(t * kSampleRate) % looper.tapeLength;
        image.fill(Qt::black);
        QPainter painter(&image);
        model.render(painter, layout, looper, t, 2, false, true, -35);
        t += 1.0 / 60;
    }
}
BENCHMARK(BM_StageFrame)->Unit(benchmark::kMillisecond);

} // namespace
