#include "Kit/VXDiamond.h"
#include "Kit/VXDitherIn.h"
#include "Kit/VXParticles.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

using namespace kr;

// The dither-in mask of a large panel halfway through its reveal, at 2-point cells.
void BM_DitherInMask(benchmark::State& state) {
    const QRectF panel(0, 0, 800, 600);
    for (auto _ : state) {
        auto path = VXDitherIn::mask(0.18, panel, std::nullopt, 2);
        benchmark::DoNotOptimize(path);
    }
    state.counters["rectangles"] =
        double(VXDitherIn::maskRects(0.18, panel, std::nullopt, 2)->size());
}
BENCHMARK(BM_DitherInMask)->Unit(benchmark::kMicrosecond);

// One frame of a full particle ring: step and draw all 512.
void BM_ParticlesFrame(benchmark::State& state) {
    VXParticles particles;
    particles.spawn(200, 100, 0, -80, 60, 1000, 4, Qt::yellow, VXParticles::capacity);
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    for (auto _ : state) {
        particles.step(1 / 600.0f);
        QPainter painter(&image);
        particles.draw(painter);
    }
}
BENCHMARK(BM_ParticlesFrame)->Unit(benchmark::kMicrosecond);

// The play cursor's gem: 48 points, one per frame, at pixel ratio 1 and 2.
void BM_DiamondDraw(benchmark::State& state) {
    const auto ratio = static_cast<int>(state.range(0));
    QImage image(48 * ratio, 48 * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    double spin = 0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        VXDiamond::draw(painter, QSizeF(48, 48), spin, 0.3, QColor(126, 183, 255), false, 1, 1, 1,
                        ratio, std::nullopt, true);
        spin += 0.05;
    }
}
BENCHMARK(BM_DiamondDraw)->ArgName("ratio")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
