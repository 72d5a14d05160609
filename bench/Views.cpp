// One legacy track row painted into an image, 1200 × 48 in 2-pt blocks: the
// cost follows the row's width, not the tape's length.
#include "Views/Legacy/WaveformCanvas.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>

namespace kr {
namespace {

constexpr double kRate = 48000;

WaveformCanvas::Inputs row(int64_t frames, int64_t referenceLength) {
    WaveformCanvas::Inputs in;
    in.track.tape = std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{frames});
    for (int64_t f = 0; f < frames; f += 97)
        in.track.tape->setSample(2 * f, float(std::sin(double(f) * 0.01)));
    in.tapeLength = frames;
    in.syncedMaxWriteEnd = frames;
    in.loopIn = 0;
    in.loopOut = frames;
    in.loopActive = true;
    in.headPos = frames / 3;
    in.blockX = 2;
    in.blockY = 2;
    in.track.trackRefOn = referenceLength > 0;
    in.track.trackRefLen = referenceLength;
    return in;
}

void paintRow(benchmark::State& state, int64_t frames, int64_t referenceLength) {
    const WaveformCanvas::Inputs in = row(frames, referenceLength);
    QImage image(1200, 48, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        WaveformCanvas::paint(painter, QSizeF(1200, 48), in);
    }
}

void BM_WaveformRowOneSecond(benchmark::State& state) {
    paintRow(state, int64_t(kRate), 0);
}
void BM_WaveformRowTenMinutes(benchmark::State& state) {
    paintRow(state, int64_t(600 * kRate), 0);
}
void BM_WaveformRowTenMinutesOneFrameReference(benchmark::State& state) {
    paintRow(state, int64_t(600 * kRate), 1);
}

BENCHMARK(BM_WaveformRowOneSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveformRowTenMinutes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveformRowTenMinutesOneFrameReference)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kr
