#include "KorvalinDesktopKit/VandrelCursorPyramid.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

// One pose of the pointer drawn into an overlay-sized image, as every display pass does.
static void BM_PyramidDraw(benchmark::State& state) {
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    kr::VandrelCursorPyramid pyramid;
    pyramid.morph = 0.3;
    const bool glow = state.range(0) != 0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.translate(48, 48);
        if (glow)
            pyramid.draw(painter, kr::VandrelGlow{5, pyramid.color({255, 209, 77}, 0.6)});
        else
            pyramid.draw(painter);
        pyramid.yaw += 0.01;
    }
}
BENCHMARK(BM_PyramidDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
