/*
 * Tests a horizontal fader by sending it mouse events and reading back pixels, then does the same
 * for the pair of input faders built on it. The fixture's fader() builds and renders a widget
 * whose callbacks record changes and count resets. barPixel() reads the last image rendered, so a
 * test has to render again after an event before it looks at a pixel. Work that the fader delays
 * sits in the manual queue until a test advances it.
 */
#include "Views/Controls/PixelHFader.h"

#include "Kit/RenderToImage.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/LooperState.h"
#include "State/ViewTuningState.h"
#include "Views/Mixer/InputFaders.h"
#include "Views/QtTestApp.h"
#include "support/Pixels.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace kr {
namespace {

using namespace std::chrono_literals;
using test::painted;

const QColor kFaderTrack = QColor::fromRgbF(0.16f, 0.16f, 0.16f);
const QColor kKnob = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
const QColor kFaderBlue = QColor::fromRgbF(0.3f, 0.55f, 0.9f);

// The fill is translucent: tests list it after the track colour in painted(), and expect the blend
// of both.
QColor fillOf(const QColor& color) {
    QColor fill = color;
    fill.setAlphaF(0.34f);
    return fill;
}

// Goes straight to the target, so x may lie outside it, as when a drag leaves the bar. The y of 12
// is the middle of the 24-pixel-high image.
void send(QWidget* target, QEvent::Type type, int x, Qt::KeyboardModifiers modifiers = {}) {
    const QPointF at(x, 12);
    // Qt reports in buttons() what is still held after the event, so a release carries no button
    // there.
    const bool down = type != QEvent::MouseButtonRelease;
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                      down ? Qt::LeftButton : Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(target, &event);
}

// The order in which Qt delivers a double click: the second press arrives as MouseButtonDblClick.
// A fader thus sees an ordinary press first and may send a change for it.
void doubleClick(QWidget* target, int x) {
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                            QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
        send(target, type, x);
}

class PixelHFaderTest : public testing::Test {
protected:
    PixelHFaderTest() { MainQueue::install(&queue); }
    ~PixelHFaderTest() override { MainQueue::install(nullptr); }

    // "VOL" takes 28 and the gap 2: the bar gets the rest.
    std::unique_ptr<PixelHFader> fader(double value, int barWidth = 100) {
        auto made = std::make_unique<PixelHFader>(
            "VOL", tuning, value, 0.5, kFaderBlue, [this](double v) { changes.push_back(v); },
            [this] { ++resets; });
        // Rendering also gives the widget its size; the bar has its final width only after this,
        // and the mouse positions depend on it.
        image = renderToImage(*made, {30 + barWidth, 24});
        return made;
    }
    QColor barPixel(const PixelHFader& f, int x, int y = 12) const {
        return image.pixelColor(f.bar()->x() + x, y);
    }

    QApplication& app = test::qtApp();
    ManualMainQueue queue;
    ViewTuningState tuning;
    std::vector<double> changes;
    int resets = 0;
    QImage image;
};

TEST_F(PixelHFaderTest, ADragSnapsToTheBarsBlocks) {
    struct Row {
        int barWidth;
        int64_t blockX;
        int x;
        double sent;
    };
    // With blocks of 4, x = 50 is 12.5 blocks, rounded to 13: 52 of 100, or 0.52. Positions off
    // the bar stop at 0 or 1, and a block below 1 counts as one pixel. In a bar of 3, x = 1 rounds
    // to block 0, while x = 2 rounds to one block, 4, which is limited to the full width.
    for (const Row row :
         {Row{100, 4, 50, 0.52}, Row{100, 4, -10, 0.0}, Row{100, 4, 130, 1.0}, Row{100, 0, 50, 0.5},
          Row{100, -3, 33, 0.33}, Row{3, 4, 1, 0.0}, Row{3, 4, 2, 1.0}}) {
        tuning.kerfinBlockX = row.blockX;
        auto f = fader(0.0, row.barWidth);
        ASSERT_EQ(f->bar()->width(), row.barWidth);
        changes.clear();
        send(f->bar(), QEvent::MouseButtonPress, row.x);
        send(f->bar(), QEvent::MouseButtonRelease, row.x);
        // Press and release at the same x give one change together, not one each.
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_DOUBLE_EQ(changes[0], row.sent) << row.barWidth << " " << row.blockX << " " << row.x;
    }
}

TEST_F(PixelHFaderTest, DrawsTrackMarkFillAndKnobOnBlockEdges) {
    EXPECT_EQ(PixelHFader::labelWidth("P"), 10);
    EXPECT_EQ(PixelHFader::labelWidth("BAL"), 28);
    auto full = fader(1.0);
    EXPECT_EQ(full->bar()->x(), 30);
    // Knob 8 wide at the right edge, fill up to it, the centre mark above the track.
    EXPECT_TRUE(test::near(barPixel(*full, 99), painted({kKnob})));
    // The knob covers columns 92 to 99, so 91 is the last column where the fill shows.
    EXPECT_TRUE(test::near(barPixel(*full, 91), painted({kFaderTrack, fillOf(kFaderBlue)})));
    EXPECT_TRUE(
        test::near(barPixel(*full, 50, 2), painted({QColor::fromRgbF(0.35f, 0.35f, 0.35f, 0.6f)})));
    EXPECT_EQ(barPixel(*full, 40, 2).alpha(), 0) << "above the track, off the mark";

    auto half = fader(0.5); // 12.5 blocks: the fill ends at 48, the knob spans 44 to 52
    EXPECT_TRUE(test::near(barPixel(*half, 42), painted({kFaderTrack, fillOf(kFaderBlue)})));
    EXPECT_TRUE(test::near(barPixel(*half, 50), painted({kKnob})));
    EXPECT_TRUE(test::near(barPixel(*half, 53), painted({kFaderTrack})));
    EXPECT_EQ(barPixel(*half, 53, 7).alpha(), 0) << "the track is two blocks high";
}

TEST_F(PixelHFaderTest, CtrlResetsWhileDraggingAndDoubleClickShowsTheMarkFirst) {
    auto f = fader(1.0);
    send(f->bar(), QEvent::MouseButtonPress, 10, Qt::ControlModifier);
    send(f->bar(), QEvent::MouseMove, 20, Qt::ControlModifier);
    image = renderToImage(*f, {130, 24});
    EXPECT_TRUE(test::near(barPixel(*f, 50), painted({kKnob}))) << "the mark shown, knob white";
    send(f->bar(), QEvent::MouseButtonRelease, 20, Qt::ControlModifier);
    EXPECT_TRUE(changes.empty());
    // One reset for the press and one for the move; the release adds none.
    EXPECT_EQ(resets, 2);

    send(f->bar(), QEvent::MouseButtonPress, 80);
    image = renderToImage(*f, {130, 24});
    EXPECT_TRUE(test::near(barPixel(*f, 80), painted({kFaderBlue}))) << "the knob while dragging";
    send(f->bar(), QEvent::MouseButtonRelease, 80);

    doubleClick(f->bar(), 80);
    EXPECT_EQ(resets, 3);
    image = renderToImage(*f, {130, 24});
    EXPECT_TRUE(test::near(barPixel(*f, 70), painted({kFaderTrack}))) << "the centre mark at once";
    // The reset callback only counts here, so the owner's value is still the 1.0 the fader was
    // built with. It comes back once the delayed work has run.
    queue.advance(50ms);
    image = renderToImage(*f, {130, 24});
    EXPECT_TRUE(test::near(barPixel(*f, 70), painted({kFaderTrack, fillOf(kFaderBlue)})))
        << "then the owner's value";
}

TEST_F(PixelHFaderTest, InputFadersShowAndSendTheLoopersInput) {
    LooperState state;
    state.inputVol = 2.0f;
    state.inputPan = -1.0f;
    std::vector<float> vols;
    std::vector<float> pans;
    InputFaders faders(
        state, tuning, [&](float v) { vols.push_back(v); }, [&](float p) { pans.push_back(p); });
    image = renderToImage(faders, {260, 24}); // two bars of 100
    const QWidget* vol = faders.volFader()->bar();
    ASSERT_EQ(vol->width(), 118);
    EXPECT_TRUE(
        test::near(image.pixelColor(faders.volFader()->x() + vol->x() + 117, 12), painted({kKnob})))
        << "a full bar at gain 2";

    send(faders.panFader()->bar(), QEvent::MouseButtonPress, 0);
    // Column 200 is past the end of the bar, so the gain stops at its maximum of 2.
    send(faders.volFader()->bar(), QEvent::MouseButtonPress, 200);
    doubleClick(faders.panFader()->bar(), 0);
    doubleClick(faders.volFader()->bar(), 0);
    // The first entries come from the single presses and the last from the resets. In between are
    // the changes that the first press of each double click sends.
    EXPECT_EQ(pans.front(), -1.0f);
    EXPECT_EQ(pans.back(), 0.0f);
    EXPECT_EQ(vols.front(), 2.0f);
    EXPECT_EQ(vols.back(), 1.0f);
    // The faders are not told of this change: the next render has to pick it up from the state.
    state.inputVol = 0.0f;
    image = renderToImage(faders, {260, 24});
    EXPECT_TRUE(test::near(image.pixelColor(faders.volFader()->x() + vol->x() + 60, 12),
                           painted({kFaderTrack})));
}

} // namespace
} // namespace kr
