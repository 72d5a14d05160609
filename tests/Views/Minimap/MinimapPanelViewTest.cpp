/*
 * Checks the minimap strip pixel by pixel: the bars of the looper tape and the sampler, their
 * highlights and heads, and the routing nodes. Most tests call the panel's static paint functions
 * on a small image, where paintStrip lays the background and then runs a content callback over it,
 * so no widget is needed. Expected colours are blended onto the strip colour in the order of
 * painting, and bars are compared as lists of rows. One test paints while a second thread
 * publishes sampler state, and the last uses a real widget to check its ticking.
 */
#include "Views/Minimap/MinimapPanelView.h"

#include "Audio/TapeBuffer.h"
#include "Kerfin/KerfinState.h"
#include "State/LooperState.h"
#include "State/ViewTuningState.h"
#include "Views/ViewsApp.h"
#include "support/ConstantTape.h"
#include "support/Eventually.h"
#include "support/Pixels.h"

#include <QImage>
#include <QPainter>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace kr {
namespace {

using Blocks = MinimapPanelView::Blocks;
using LooperInputs = MinimapPanelView::LooperInputs;
using test::near;
using test::over;
using test::rgbF;

// The x positions below come from this width: 48000 frames over 200 pixels are 240 frames a pixel,
// so frame 12000 falls on x 50. A change here moves nearly every expected value.
constexpr int kW = 200;
constexpr int kH = 46;

// Has to come first: constants in one file are initialised from top to bottom, and the bar and
// head colours below are blended onto this one.
const QColor kStrip = rgbF(0.08, 0.09, 0.12);
const QColor kLooperBar = over(rgbF(0.3, 0.55, 0.9), 0.85, kStrip);
const QColor kSamplerBar = over(rgbF(1.0, 0.64, 0.03), 0.9, kStrip);
const QColor kBaseline = rgbF(0.25, 0.25, 0.25);
const QColor kHead = over(QColor(255, 255, 255), 0.9, kStrip);

QImage paintStrip(const std::function<void(QPainter&, QSizeF)>& content,
                  UIMode look = UIMode::korvalin, QSize size = {kW, kH}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    MinimapPanelView::paintStrip(painter, size, look, [&](QPainter& p) { content(p, size); });
    return image;
}

QImage paintLooper(const LooperInputs& in, Blocks blocks = {}, QSize size = {kW, kH}) {
    return paintStrip(
        [&](QPainter& p, QSizeF s) { MinimapPanelView::paintLooper(p, s, in, blocks); },
        UIMode::korvalin, size);
}

// A 48,000-frame tape of one value, the head at the start.
LooperInputs tapeOf(float value, int64_t frames = 48000) {
    // With loop in and out both 0 there is no loop to highlight. The head at frame 0 covers the
    // first four columns, which is why bars are read further right.
    return {test::constantTape(frames, value), frames, 0, 0, 0};
}

// The rows of column x in the given colour, top to bottom.
std::vector<int> rowsIn(const QImage& image, int x, const QColor& color) {
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y)
        if (near(image.pixelColor(x, y), color)) rows.push_back(y);
    return rows;
}

// Both ends are included: range(19, 22) gives four rows.
std::vector<int> range(int from, int to) {
    std::vector<int> rows;
    for (int y = from; y <= to; ++y)
        rows.push_back(y);
    return rows;
}

class MinimapPanelViewTest : public testing::Test {
protected:
    QApplication& app = test::viewsApp();
};

// The middle baseline is row 23 and blocks are 4 rows high. Silence still gets one block on each
// side, rows 19 to 22 and 24 to 27. Full scale is 0.9 × 23 = 20.7 rows, so five whole blocks, 20
// rows. A peak of 1.5 would need 31 rows, more than the half strip has, and is held at those same
// 20. In the half form the baseline is row 45 and the bar grows upwards from 44, again by 4 to 20
// rows.
TEST_F(MinimapPanelViewTest, BarsByPeakAndForm) {
    struct Case {
        float value;
        bool half;
        std::vector<int> barRows;
        int baselineRow;
    };
    const Case cases[] = {
        {0.0f, false,
         [] {
             auto rows = range(19, 22);
             for (int y : range(24, 27))
                 rows.push_back(y);
             return rows;
         }(),
         23},
        {1.5f, false,
         [] {
             auto rows = range(3, 22);
             for (int y : range(24, 43))
                 rows.push_back(y);
             return rows;
         }(),
         23},
        {0.0f, true, range(41, 44), 45},
        {1.0f, true, range(25, 44), 45},
    };
    for (const Case& c : cases) {
        const QImage image = paintLooper(tapeOf(c.value), {4, 4, c.half});
        // Column 20 (x 80 ... 83), clear of the head.
        EXPECT_EQ(rowsIn(image, 81, kLooperBar), c.barRows) << c.value << " half " << c.half;
        EXPECT_TRUE(near(image.pixelColor(81, c.baselineRow), kBaseline)) << c.value;
        // The baseline runs on to the last column of the strip.
        EXPECT_TRUE(near(image.pixelColor(199, c.baselineRow), kBaseline)) << c.value;
    }
}

TEST_F(MinimapPanelViewTest, ColumnsFollowTheBlockWidthAndTheCanvas) {
    // A loud frame every 4th column's first probe: with 1-pt columns (block 0)
    // one pixel column stands tall; frames per column 48000 / 200 = 240.
    LooperInputs in = tapeOf(0.0f);
    // Fills frames 12000 to 12239, exactly the span of column 50. The samples are interleaved in
    // pairs and just the first of each pair is set, so one loud channel is enough for a tall bar.
    for (int64_t f = 240 * 50; f < 240 * 51; ++f)
        in.tape->setSample(2 * f, 1.0f);
    // Moves the head to the right end, away from columns 49 to 51.
    in.headPos = 47999;
    QImage image = paintLooper(in, {0, 4, false});
    // 20 rows on each side of the baseline make 40. The neighbours keep the 8 rows of silence, so
    // no peak leaks across a column border.
    EXPECT_EQ(rowsIn(image, 50, kLooperBar).size(), 40u);
    EXPECT_EQ(rowsIn(image, 49, kLooperBar), (std::vector<int>{19, 20, 21, 22, 24, 25, 26, 27}));
    EXPECT_EQ(rowsIn(image, 51, kLooperBar).size(), 8u);

    // Narrower than a block: one column as wide as the canvas.
    image = paintLooper(tapeOf(0.0f), {4, 4, false}, {3, kH});
    // The head stands at frame 0 and is wider than this 3-pixel canvas, so all three columns show
    // it over the bar.
    for (int x = 0; x < 3; ++x)
        EXPECT_TRUE(near(image.pixelColor(x, 20), over(QColor(255, 255, 255), 0.9, kLooperBar)))
            << x;
}

TEST_F(MinimapPanelViewTest, LoopHighlightAndHead) {
    const QColor loop = rgbF(0.3, 0.7, 0.9);
    // The silent bars reach no higher than row 19, so the samples at row 5 see the strip, the loop
    // tint and the head without a bar beneath.
    LooperInputs in = tapeOf(0.0f);
    in.headPos = 12000; // x 50
    in.loopIn = 24000;  // x 100
    in.loopOut = 36000; // x 150
    QImage image = paintLooper(in);
    // The tint covers x 100 to 149: the loop includes its in point and stops before its out point.
    EXPECT_TRUE(near(image.pixelColor(100, 5), over(loop, 0.12, kStrip)));
    EXPECT_TRUE(near(image.pixelColor(149, 5), over(loop, 0.12, kStrip)));
    EXPECT_TRUE(near(image.pixelColor(150, 5), kStrip));
    EXPECT_TRUE(near(image.pixelColor(99, 5), kStrip));
    for (int x = 50; x <= 53; ++x)
        EXPECT_TRUE(near(image.pixelColor(x, 5), kHead)) << x;
    EXPECT_TRUE(near(image.pixelColor(54, 5), kStrip));

    // Shorter than a point: one point wide.
    in.loopOut = 24010;
    // Ten frames are 10 / 240, about 0.04 of a pixel, and would vanish if they weren't widened to
    // one.
    image = paintLooper(in);
    EXPECT_TRUE(near(image.pixelColor(100, 5), over(loop, 0.12, kStrip)));
    EXPECT_TRUE(near(image.pixelColor(101, 5), kStrip));

    // In at or after out: none.
    for (int64_t out : {24000, 12000}) {
        in.loopOut = out;
        EXPECT_TRUE(near(paintLooper(in).pixelColor(100, 5), kStrip)) << out;
    }

    // A head at or past the end stands on the last frame: 50 frames, x 196.
    in = tapeOf(0.0f, 50);
    // 200 pixels for 50 frames make 4 a frame, so the last one, 49, starts at x 196. A head of 50
    // or 1000 is held there, and -5 is held at x 0.
    for (int64_t head : {int64_t{50}, int64_t{1000}, int64_t{-5}}) {
        in.headPos = head;
        image = paintLooper(in);
        const int x = head < 0 ? 0 : 196;
        EXPECT_TRUE(near(image.pixelColor(x, 5), kHead)) << head;
        EXPECT_TRUE(near(image.pixelColor(x + 3, 5), kHead)) << head;
    }
}

TEST_F(MinimapPanelViewTest, NothingToShowLeavesTheStripAlone) {
    const auto onlyStrip = [](const QImage& image, const QColor& strip) {
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                if (!near(image.pixelColor(x, y), strip)) return false;
        return true;
    };
    // Two separate reasons to paint nothing: a length without a tape, and a tape with length 0.
    LooperInputs none;
    none.tapeLength = 48000;
    EXPECT_TRUE(onlyStrip(paintLooper(none), kStrip));
    LooperInputs empty = tapeOf(0.5f);
    empty.tapeLength = 0;
    EXPECT_TRUE(onlyStrip(paintLooper(empty), kStrip));

    KerfinState sampler;
    EXPECT_TRUE(onlyStrip(paintStrip([&](QPainter& p, QSizeF s) {
                              MinimapPanelView::paintSampler(p, s, sampler, {});
                          }),
                          kStrip));

    // The legacy look outlines the strip in grey 0.2; the Korvalin look does not.
    const QImage legacy =
        paintStrip([&](QPainter& p, QSizeF s) { MinimapPanelView::paintLooper(p, s, none, {}); },
                   UIMode::legacy);
    EXPECT_TRUE(near(legacy.pixelColor(0, 20), rgbF(0.2, 0.2, 0.2)));
    EXPECT_TRUE(near(legacy.pixelColor(100, kH - 1), rgbF(0.2, 0.2, 0.2)));
    // The outline is one pixel wide, so x 1 is already the plain strip.
    EXPECT_TRUE(near(legacy.pixelColor(1, 20), kStrip));
}

class MinimapSamplerTest : public MinimapPanelViewTest {
protected:
    // 48,000 frames of 0.5 in eight sections; section 0 spans x 0 ... 24.
    MinimapSamplerTest() {
        // Switched off before the load so that the 0.5 stays 0.5 and the bar heights can be worked
        // out from it.
        state.normalizeInput = false;
        state.load(*test::constantTape(48000, 0.5f), 0, 48000, 1, 8);
    }
    QImage paint() {
        return paintStrip([&](QPainter& p, QSizeF s) {
            MinimapPanelView::paintSampler(p, s, state, {4, 4, false});
        });
    }

    KerfinState state;
};

// Eight sections of 48000 frames are 6000 each, and 6000 / 240 = 25 pixels, so section 0 is tinted
// from x 0 to 24 and x 25 is plain.
TEST_F(MinimapSamplerTest, SectionHighlightAndHead) {
    const QColor section = rgbF(0.95, 0.72, 0.1);
    QImage image = paint();
    EXPECT_TRUE(near(image.pixelColor(10, 2), over(section, 0.16, kStrip)));
    EXPECT_TRUE(near(image.pixelColor(24, 2), over(section, 0.16, kStrip)));
    EXPECT_TRUE(near(image.pixelColor(25, 2), kStrip));
    // Half scale: 0.5 × 20.7 = 10.35, two blocks of 4 above and below the middle.
    EXPECT_EQ(rowsIn(image, 101, kSamplerBar),
              (std::vector<int>{15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31}));

    // Unlike the looper's head, one outside 0 to 47999 isn't moved to the nearest end but left
    // out. The samples lie at both edges, where a head held in range would stand.
    for (int64_t head : {int64_t{-1}, int64_t{48000}, int64_t{60000}}) {
        state.playbackHead = head;
        image = paint();
        for (int x : {0, 196, 199})
            EXPECT_FALSE(near(image.pixelColor(x, 2), over(QColor(255, 255, 255), 0.9, kStrip), 20))
                << head << " at " << x;
    }
    state.playbackHead = 24000;
    // Frame 24000 is x 100 and the head is 4 pixels wide, so 101 lies inside it, clear of the
    // tinted section.
    EXPECT_TRUE(near(paint().pixelColor(101, 2), kHead));
}

// The render thread publishes new lengths under the state lock while the main
// thread paints and edits sections; run under the race checker too.
TEST_F(MinimapSamplerTest, PaintsBesideARenderThreadChangingTheLength) {
    std::atomic<bool> done = false;
    const uint64_t request = state.renderSnapshot().handOverRequest;
    std::thread render([&] {
        for (int64_t i = 0; !done; ++i) {
            KerfinRenderState published;
            published.handOverRequest = request;
            // Every third length is 0 and the others jump about between 1 and 48000: i = 1 gives
            // 7920, i = 2 gives 15839, i = 3 gives 0. The head moves independently and can lie
            // past the length, as at i = 3.
            published.length = i % 3 == 0 ? 0 : 1 + (i * 7919) % 48000;
            published.playbackHead = i % 48000;
            state.applyRenderState(published);
        }
    });
    QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    for (int i = 0; i < 1000; ++i) {
        MinimapPanelView::paintSampler(painter, QSizeF(kW, kH), state, {4, 4, i % 2 == 0});
        // Alternates between -441 and 441 so that the section start is edited on each pass but
        // swings back and forth instead of drifting one way.
        state.scrubSectionStart(i % 2 ? 441 : -441);
    }
    // Has to be set before the join, or the render loop would run on and the join would wait
    // forever.
    done = true;
    render.join();
    // No pixel is checked, since the length at each paint depends on timing. The test passes by
    // finishing.
    SUCCEED();
}

TEST_F(MinimapPanelViewTest, RoutingNodesOverTheStrip) {
    // Both looks are held to the same node colours. The two node samples lie 18 pixels left of the
    // node's centre, 24 - 18 = 6 and 124 - 18 = 106.
    for (UIMode look : {UIMode::legacy, UIMode::korvalin}) {
        const QImage image = paintStrip(
            [&](QPainter& p, QSizeF s) { MinimapPanelView::paintRouting(p, s, look); }, look);
        // IN at (24, 12.88): the fill between outline and label.
        EXPECT_TRUE(near(image.pixelColor(6, 13), over(rgbF(0.4, 0.65, 1.0), 0.24, kStrip)));
        // CHOP at (124, 33.12) over its box.
        EXPECT_TRUE(near(image.pixelColor(106, 33), over(rgbF(1.0, 0.64, 0.03), 0.24, kStrip)));
        // Away from every node and wire.
        EXPECT_TRUE(near(image.pixelColor(190, 44), kStrip));
    }
}

TEST_F(MinimapPanelViewTest, TicksOnlyWhileShown) {
    test::LookScope scope;
    LooperState looper;
    KerfinState sampler;
    ViewTuningState tuning;
    // Declared after the states it is built on, so it is destroyed before them.
    MinimapPanelView view(looper, sampler, tuning);
    view.resize(320, 300);
    EXPECT_FALSE(view.isTicking());
    view.show();
    EXPECT_TRUE(view.isTicking());
    const double first = view.refreshToken();
    EXPECT_GT(first, 0);
    // No event loop runs in the test, so each attempt processes pending events itself; without
    // that the token could not move on.
    EXPECT_TRUE(test::eventually([&] {
        QCoreApplication::processEvents();
        return view.refreshToken() > first;
    }));
    view.hide();
    EXPECT_FALSE(view.isTicking());
}

} // namespace
} // namespace kr
