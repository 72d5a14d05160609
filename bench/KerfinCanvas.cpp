// The sampler's overview and zoomed view painted into an image, 1200 × 200 in
// 4-pt blocks over ten minutes of material: the cost follows the width, not
// the length; a frame has 16.7 ms at 60 Hz.
#include "Audio/TapeBuffer.h"
#include "Kerfin/KerfinState.h"
#include "State/ViewTuningState.h"
#include "Views/Kerfin/KerfinCanvasDrawing.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>

namespace kr {
namespace {

constexpr double kRate = 48000;
constexpr int64_t kTenMinutes = int64_t(600 * kRate);

template <auto Draw> void paint(benchmark::State& run) {
    KerfinState state;
    state.normalizeInput = false;
    state.load(TapeBuffer(kRate, TapeBuffer::Frames{kTenMinutes}), 0, kTenMinutes, 1, 16);
    const auto buffer = state.buffer();
    for (int64_t f = 0; f < kTenMinutes; f += 97) {
        const float v = float(std::sin(double(f) * 0.01));
        buffer->setFrame(f, {v, -v});
    }
    state.activateSectionFromAbsolute(kTenMinutes / 3);
    state.playbackHead = kTenMinutes / 3 + 1000;
    const ViewTuningState tuning;
    QImage image(1200, 200, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : run) {
        QPainter painter(&image);
        Draw(painter, QSizeF(1200, 200), state, tuning);
    }
}

BENCHMARK(paint<drawTimeline>)->Name("BM_KerfinOverview")->Unit(benchmark::kMicrosecond);
BENCHMARK(paint<drawMain>)->Name("BM_KerfinZoomed")->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kr
