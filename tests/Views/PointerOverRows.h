#pragma once

#include "PaintCounter.h"
#include "State/LooperState.h"
#include "State/ShapesState.h"
#include "State/ViewTuningState.h"
#include "Views/Legacy/LegacyColumn.h"
#include "Views/Legacy/VolumeCaret.h"
#include "Views/Legacy/WaveformCanvas.h"
#include "ViewsApp.h"
#include "support/CursorOverlay.h"
#include "support/LooperRig.h"
#include "support/Pixels.h"

#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace kr::test {

// Twenty resting rows in a window under the custom pointer, as the main
// window lays it over its content, on the platform the application runs on.
class PointerOverRows : public testing::Test {
protected:
    void SetUp() override {
        viewsApp();
        scope = std::make_unique<LookScope>();
        // Each track a tone of its own, so that no two rows look alike.
        for (int64_t t = 0; t < 20; ++t) {
            auto tape = std::make_shared<TapeBuffer>(kRigRate, TapeBuffer::Frames{kRigTapeLength});
            for (int64_t f = 0; f < kRigTapeLength; ++f) {
                const float v = 0.9f * float(std::sin(double(f) * double(t + 1) / 700.0));
                tape->setSample(2 * f, v);
                tape->setSample(2 * f + 1, v);
            }
            tape->setWriteEnd(kRigTapeLength);
            rig.slots.install(slot(0, t), tape);
        }
        state.trackCount = 20;
        state.tapeLength = rig.transport.tapeLength;
        state.syncedMaxWriteEnd = rig.transport.tapeLength;
        state.tapeSlots = &rig.slots;
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new LegacyColumn(state, tuning, &shapes, nullptr, nullptr, nullptr, nullptr);
        layout->addWidget(view);
        window->resize(700, 250);
        overlay = installCursorOverlay(*window, [] { return false; });
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QCoreApplication::processEvents();
        leave();
        for (const LegacyColumn::Row& row : view->rows())
            for (QWidget* widget :
                 std::initializer_list<QWidget*>{row.row, row.canvas, row.label, row.caret})
                rowPaints.watch(widget);
    }

    // What the window shows.
    QImage shown() const { return window->screen()->grabWindow(window->winId()).toImage(); }
    // The pointer to a point of the window, then a tick of the overlay.
    void pointAt(QPoint at) {
        QTest::mouseMove(window.get(), at);
        QCursor::setPos(window->mapToGlobal(at));
        tick();
    }
    void tick() {
        overlay->tick();
        QCoreApplication::processEvents();
    }
    // The pointer leaves the window, as the platform tells it.
    void leave() {
        QEvent left(QEvent::Leave);
        QCoreApplication::sendEvent(window->windowHandle(), &left);
        tick();
    }
    // The pixels in which two pictures of the window differ.
    static int64_t differing(const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return -1;
        int64_t count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                count += a.pixel(x, y) != b.pixel(x, y);
        return count;
    }
    // What the window shows against a repaint of every widget, the overlay's
    // picture included.
    int64_t differsFromRepaint() {
        const QImage laid = shown();
        window->repaint();
        return differing(laid, shown());
    }
    QRect rowsArea() const {
        return {view->trackColumn()->mapTo(window.get(), QPoint()), view->trackColumn()->size()};
    }
    // Across the rows and then resting over them, a tick each: the rows'
    // paints meanwhile.
    int64_t rowPaintsWhileMovingAndResting() {
        const QRect rows = rowsArea();
        for (int i = 0; i < 120; ++i)
            pointAt(rows.topLeft() + QPoint(rows.width() * i / 120, rows.height() * i / 120));
        for (int i = 0; i < 120; ++i)
            tick();
        return rowPaints.total();
    }

    std::unique_ptr<LookScope> scope;
    LooperRig rig;
    LooperState state;
    ViewTuningState tuning;
    ShapesState shapes;
    std::unique_ptr<QWidget> window;
    LegacyColumn* view = nullptr;
    VandrelCursorOverlay* overlay = nullptr;
    PaintCounter rowPaints;
};

} // namespace kr::test
