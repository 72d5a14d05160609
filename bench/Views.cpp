// One legacy track row painted into an image, 1200 × 48 in 2-pt blocks: the
// cost follows the row's width, not the tape's length. And the custom pointer
// moving over twenty resting rows in a window.
#include "Audio/TapeSlots.h"
#include "KorvalinDesktopKit/VandrelCursorInstall.h"
#include "KorvalinDesktopKit/VandrelCursorOverlay.h"
#include "LagProbe.h"
#include "Platform/Qt/QtMainQueue.h"
#include "State/LooperState.h"
#include "State/ShapesState.h"
#include "State/ViewTuningState.h"
#include "Views/Legacy/LegacyColumn.h"
#include "Views/Legacy/WaveformCanvas.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <cmath>

namespace kr {
namespace {

constexpr double kRate = 48000;

// Builds the inputs of a row whose tape is recorded and looped over its full length. A reference
// length of 0 leaves the reference window off.
WaveformCanvas::Inputs row(int64_t frames, int64_t referenceLength) {
    WaveformCanvas::Inputs in;
    in.track.tape = std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{frames});
    // Samples are interleaved, so 2 * f is the left one of frame f. Writing one frame in 97 keeps
    // the setup of a ten-minute tape, 28,800,000 frames, down to about 297,000 writes.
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
    // Built once, before timing, so filling the tape is not part of a paint's cost.
    const WaveformCanvas::Inputs in = row(frames, referenceLength);
    QImage image(1200, 48, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The painter lives for one iteration, so its setup and end are timed too, and it is gone
        // before the image.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        WaveformCanvas::paint(painter, QSizeF(1200, 48), in);
    }
}

// 48,000 frames over 1200 points: 80 frames to a 2-point block.
void BM_WaveformRowOneSecond(benchmark::State& state) {
    paintRow(state, int64_t(kRate), 0);
}
// 600 times the tape in the same width: 48,000 frames to a block. A paint that read each frame
// would show here.
void BM_WaveformRowTenMinutes(benchmark::State& state) {
    paintRow(state, int64_t(600 * kRate), 0);
}
// A one-frame window is the shortest there can be: a paint that walked its repeats along the tape
// would take 28,800,000 steps.
void BM_WaveformRowTenMinutesOneFrameReference(benchmark::State& state) {
    paintRow(state, int64_t(600 * kRate), 1);
}

// Counts the paints of the widgets it watches.
class PaintCount final : public QObject {
public:
    int64_t paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Adds 1 for a paint and 0 for other events. Returning false lets the event go on to the
        // widget.
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// The pointer over twenty resting rows of a window at 700 × 250, as the main
// window lays it over the legacy column: a move (with argument 1: two points
// a tick, leaving sparks), the pointer's tick and Qt's display pass after it.
// At rest only the pyramid's turn changes. The rows need no paint.
void BM_PointerOverLegacyRows(benchmark::State& state) {
    // Qt picks its platform plugin when the application is built, so this must come first. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::application<QApplication>();
    QtMainQueue queue;
    // The inner block destroys the window and its state while the queue is still installed; the
    // queue is taken out after that, before it dies itself.
    MainQueue::install(&queue);
    {
        constexpr int64_t kTracks = 20;
        const int64_t frames = int64_t(4 * kRate);
        TapeSlots slots;
        for (int64_t t = 0; t < kTracks; ++t) {
            auto tape = std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{frames});
            for (int64_t f = 0; f < frames; ++f)
                tape->setSample(2 * f, float(std::sin(double(f) * double(t + 1) * 1e-4)));
            tape->setWriteEnd(frames);
            slots.install(TapeSlots::slotIndex(0, t), tape);
        }
        LooperState looper;
        looper.trackCount = kTracks;
        looper.tapeLength = frames;
        looper.syncedMaxWriteEnd = frames;
        // A plain pointer: the slots are declared before the looper state and the window, so they
        // outlive both.
        looper.tapeSlots = &slots;
        ViewTuningState tuning;
        ShapesState shapes;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* column =
            new LegacyColumn(looper, tuning, &shapes, nullptr, nullptr, nullptr, nullptr);
        layout->addWidget(column);
        window.resize(700, 250);
        vandrelCursor(&window, true, [] { return false; });
        window.show();
        window.activateWindow();
        // Lets the first show and paint finish before the counting filters go on, so those paints
        // stay out of the result.
        QCoreApplication::processEvents();
        VandrelCursorOverlay* overlay = nullptr;
        // Finds the overlay among the window's children by its C++ type, as the install call hands
        // back no pointer here.
        for (QWidget* child : window.findChildren<QWidget*>())
            if (auto* found = dynamic_cast<VandrelCursorOverlay*>(child)) overlay = found;
        PaintCount rows;
        for (const LegacyColumn::Row& row : column->rows())
            row.canvas->installEventFilter(&rows);
        const bool moving = state.range(0) != 0;
        int64_t ticks = 0;
        for (auto _ : state) {
            // At rest the same point, (100, 100), is sent each tick. Moving, x runs from 100 to
            // 598 and wraps after 250 ticks, y from 100 to 129 and wraps after 30, so both stay
            // inside the 700 × 250 window.
            const int64_t step = moving ? ticks : 0;
            const QPointF at(100 + double(2 * step % 500), 100 + double(step % 30));
            QMouseEvent move(QEvent::MouseMove, at, window.mapToGlobal(at), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            // Sent to the native window's handle, so that Qt finds the widget under the pointer as
            // for a real move. sendEvent returns after delivery, so the event can live on the
            // stack.
            QCoreApplication::sendEvent(window.windowHandle(), &move);
            overlay->tick();
            // Delivers the repaints that the move and the tick asked for, so their cost falls in
            // this iteration.
            QCoreApplication::processEvents();
            ++ticks;
        }
        // The floor of 1 avoids a division by zero if no tick ran.
        state.counters["row_paints_a_tick"] =
            double(rows.paints) / double(std::max<int64_t>(ticks, 1));
        state.counters["sparks"] = double(overlay->model().sparks().size());
    }
    MainQueue::install(nullptr);
}

BENCHMARK(BM_PointerOverLegacyRows)
    ->ArgName("moving")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WaveformRowOneSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveformRowTenMinutes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveformRowTenMinutesOneFrameReference)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kr
