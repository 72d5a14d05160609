/*
 * Checks a dithered reveal at two levels. The mask tests call pure functions that turn an age, a
 * rectangle, an anchor and a cell size into visible cells, where no value means drawn whole and an
 * empty result means hidden. The host tests put a widget inside the reveal, push ticks through a
 * hand-driven clock and count green pixels, so the cell counts from the mask tests reappear as
 * painted output. The clock counts absolute seconds, and the host's age is that time less the
 * moment it was shown and its delay.
 */
#include "Kit/ManualFrameClock.h"
#include "Kit/ReduceMotion.h"
#include "Kit/RenderToImage.h"
#include "Kit/VXDitherIn.h"
#include "Kit/VXDitherInHost.h"
#include "Views/QtTestApp.h"
#include "support/Eventually.h"
#include "support/ScopedDefaults.h"

#include <QCoreApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <thread>

namespace kr {
namespace {

constexpr double kDitherNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDitherInf = std::numeric_limits<double>::infinity();
using Rects = std::vector<QRectF>;

TEST(VXDitherIn, TileIsAFixedPermutationWithItsSchedule) {
    // Four threads race for the first call to the shared tile. Each writes only its own slot, and
    // the joins below must finish before the slots are read.
    const VXDitherIn::Tile* seen[4];
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &VXDitherIn::tile(); });
    for (auto& t : threads)
        t.join();
    // Equal addresses show that the tile is built once and shared, not once per caller.
    EXPECT_TRUE(std::all_of(seen, seen + 4, [&](auto* t) { return t == seen[0]; }));

    // Ranks are stored row by row, 32 to a row, so index 32 starts the second row. Pinning a few
    // literal values makes a change to the pattern fail here even if it is still a valid
    // permutation.
    const auto& rank = VXDitherIn::tile().rank;
    EXPECT_EQ(std::vector<int>(rank.begin(), rank.begin() + 8),
              (std::vector<int>{782, 372, 259, 174, 792, 664, 58, 824}));
    EXPECT_EQ(std::vector<int>(rank.begin() + 32, rank.begin() + 36),
              (std::vector<int>{84, 810, 772, 92}));
    // A set drops duplicates, so 1024 entries means that no two cells share a rank and each step
    // adds exactly the cells its count promises.
    EXPECT_EQ(std::set<int>(rank.begin(), rank.end()).size(), 1024u);
    // Entry n is how many cells show after n steps; a cell shows once its rank is below that
    // count. The counts mirror around the middle: 20 + 1004 and 385 + 639 both make 1024.
    EXPECT_EQ(VXDitherIn::tile().shown,
              (std::array<int, 13>{0, 20, 76, 160, 265, 385, 512, 639, 759, 864, 948, 1004, 1024}));
}

// The visible 2-point cells of the rectangle, counted from the runs.
int cells(const Rects& runs, double cell = 2) {
    // Works from area because a run may span several cells: a 6 by 2 run is 12 / 4 = 3 cells.
    // Overlapping runs would be counted twice.
    double area = 0;
    for (const QRectF& r : runs)
        area += r.width() * r.height();
    return int(std::lround(area / (cell * cell)));
}

TEST(VXDitherIn, MaskFollowsTheStepsOfTheReveal) {
    const QRectF block(0, 0, 64, 64); // one 32 × 32 tile of 2-point cells
    struct Case {
        double age;
        std::optional<int> cells; // nothing: drawn whole
    };
    // A step lasts 0.03 seconds, so 0.18 is step 6 with 512 cells and 0.359 is still step 11 with
    // 1004. From 0.36, step 12, there is no mask at all. NaN counts as not started, while infinity
    // counts as finished.
    const Case cases[] = {{-0.5, 0},         {0, 0},
                          {0.029, 0},        {kDitherNaN, 0},
                          {0.03, 20},        {0.18, 512},
                          {0.359, 1004},     {0.36, std::nullopt},
                          {5, std::nullopt}, {kDitherInf, std::nullopt}};
    for (const Case& c : cases) {
        const auto runs = VXDitherIn::maskRects(c.age, block, std::nullopt, 2);
        // Stops the test on a mismatch, since the comparison below reads both optionals and checks
        // only one of them.
        ASSERT_EQ(runs.has_value(), c.cells.has_value()) << c.age;
        if (runs) {
            EXPECT_EQ(cells(*runs), *c.cells) << c.age;
        }
    }
    // At the first step the visible cells are exactly ranks 0 to 19.
    const auto& rank = VXDitherIn::tile().rank;
    const Rects first = *VXDitherIn::maskRects(0.03, block, std::nullopt, 2);
    // Turns a position back into a tile index, row times 32 plus column. A cell at x 4, y 2 is
    // index 34, whose rank 772 would fail. With the count of 20 checked above and ranks being
    // unique, "below 20" is enough to prove the exact set.
    for (const QRectF& run : first)
        for (double x = run.left(); x < run.right(); x += 2)
            EXPECT_LT(rank[size_t(run.top() / 2) * 32 + size_t(x / 2)], 20);
    EXPECT_EQ(cells(*VXDitherIn::maskRects(0.03, QRectF(0, 0, 128, 64), std::nullopt, 2)), 40)
        << "20 per block";
}

TEST(VXDitherIn, BadRequestsAreHiddenOrWhole) {
    const std::optional<QPointF> none;
    struct Case {
        QRectF rect;
        std::optional<QPointF> anchor;
        double cell;
        bool whole; // else hidden
    };
    // Sizes that are zero, negative or NaN, and positions that are not finite, hide the content.
    // Requests that are merely too large or too far away show it whole. In the last case 1e300 /
    // 1e-300 overflows to infinity, so the column count has to be limited before it is converted
    // to an integer.
    const Case cases[] = {
        {{0, 0, 64, 64}, none, 0, false},
        {{0, 0, 64, 64}, none, kDitherNaN, false},
        {{0, 0, 0, 64}, none, 2, false},
        {{0, 0, 64, -3}, none, 2, false},
        {{kDitherNaN, 0, 64, 64}, none, 2, false},
        {{0, kDitherInf, 64, 64}, none, 2, false},
        {{0, 0, 64, 64}, QPointF(kDitherNaN, 0), 2, false},
        {{0, 0, 4098, 10}, none, 2, true},           // 2049 columns
        {{0, 0, 10, 4098}, none, 2, true},           // 2049 rows
        {{0, 0, 64, 64}, QPointF(-2e6, 0), 2, true}, // far off
        {{0, 0, kDitherInf, 64}, none, 2, true},
        {{0, 0, 1e300, 1e300}, none, 1e-300, true},
    };
    for (const Case& c : cases) {
        // Age 0.1 is step 3, in the middle of the reveal, so neither an empty nor a missing mask
        // can be put down to the time.
        const auto runs = VXDitherIn::maskRects(0.1, c.rect, c.anchor, c.cell);
        if (c.whole)
            EXPECT_FALSE(runs) << c.rect.width() << " x " << c.rect.height();
        else
            EXPECT_TRUE(runs && runs->empty()) << c.rect.x() << " " << c.cell;
    }
    // 4096 / 2 is exactly 2048 columns, the largest count that still gets a mask; the 4098 case
    // above is one column over.
    EXPECT_TRUE(VXDitherIn::maskRects(0.1, {0, 0, 4096, 10}, none, 2))
        << "2048 columns still dither";
}

TEST(VXDitherIn, ThePatternTravelsWithItsAnchor) {
    const QRectF rect(3, 5, 90, 70);
    const QPointF anchor(3, 5);
    // 13.5 points is 6.75 cells, so a pattern snapped to a fixed grid of whole cells would not
    // survive the move.
    const QPointF offset(13.5, -7);
    const Rects here = *VXDitherIn::maskRects(0.2, rect, anchor, 2);
    Rects moved = *VXDitherIn::maskRects(0.2, rect.translated(offset), anchor + offset, 2);
    for (QRectF& r : moved)
        r.translate(-offset);
    EXPECT_EQ(moved, here);
    // The tile repeats every 32 cells of 2 points, which is 64 points.
    EXPECT_EQ(*VXDitherIn::maskRects(0.2, rect, anchor + QPointF(64, 0), 2), here)
        << "a whole tile further";
    EXPECT_EQ(*VXDitherIn::maskRects(0.2, rect, std::nullopt, 2), here) << "origin by default";
    // One cell of shift must change the result, otherwise the equalities above would also hold for
    // a mask that ignores its anchor.
    EXPECT_NE(*VXDitherIn::maskRects(0.2, rect, anchor + QPointF(2, 0), 2), here);
}

TEST(VXDitherIn, RunsAreMergedAndPathAndRegionAgree) {
    const QRectF rect(0, 0, 200, 40);
    // Late in the reveal most cells show, so neighbours in a row are common and merging has
    // something to do.
    const Rects runs = *VXDitherIn::maskRects(0.33, rect, std::nullopt, 2);
    int multiCell = 0;
    for (size_t i = 1; i < runs.size(); ++i)
        if (runs[i].top() == runs[i - 1].top()) {
            // Strictly greater: equal edges would mean two touching cells left as separate runs.
            // The check also relies on runs of one row following each other from left to right.
            EXPECT_GT(runs[i].left(), runs[i - 1].right()) << "adjacent cells are one run";
        }
    for (const QRectF& r : runs)
        multiCell += r.width() > 2;
    // Guards the loop above, which would pass just as well if no two visible cells ever touched.
    EXPECT_GT(multiCell, 0);

    const QPainterPath path = *VXDitherIn::mask(0.33, rect, std::nullopt, 2);
    const QRegion region = *VXDitherIn::maskRegion(0.33, rect.toRect(), std::nullopt, 2);
    int regionCells = 0;
    // Compares area, not the number of rectangles, because a region may divide the same pixels
    // differently. The 200 by 40 rectangle holds whole cells only, so dividing by 4 loses nothing.
    for (const QRect& r : region)
        regionCells += r.width() * r.height() / 4;
    EXPECT_EQ(regionCells, cells(runs));
    // Every run lies in the region and the areas are equal, so the two cover the same cells. For
    // the path only the first half of that is checked.
    for (const QRectF& r : runs) {
        EXPECT_TRUE(path.contains(r.center()));
        EXPECT_TRUE(region.contains(r.center().toPoint()));
    }
    // The path and region forms keep the same two special results: present but empty for a bad
    // cell size, and no value once the reveal is over.
    EXPECT_TRUE(VXDitherIn::mask(0.03, rect, std::nullopt, 0)->isEmpty());
    EXPECT_FALSE(VXDitherIn::maskRegion(0.36, rect.toRect(), std::nullopt, 2));
}

// Solid content, so its visible pixels can be counted.
class Solid final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::green); }
};

// Members outlive the hosts, which are locals of the test bodies, so a host can still let go of
// the clock when it is destroyed. The application comes first because widgets need one.
class DitherInHostTest : public testing::Test {
protected:
    // Renders at 64 by 64, one full tile, where a visible cell is 2 by 2 pixels. Whole content is
    // 4096 / 4 = 1024 cells.
    int visibleCells(VXDitherInHost& host) {
        const QImage image = renderToImage(host, QSize(64, 64));
        int pixels = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                pixels += image.pixelColor(x, y) == QColor(Qt::green);
        return pixels / 4;
    }

    QApplication& app = test::qtApp();
    test::ScopedDefaults defaults;
    ManualFrameClock clock;
};

TEST_F(DitherInHostTest, RevealsOnTheFrameClockAfterItsDelay) {
    VXDitherInHost host(new Solid, 0.5, clock);
    host.resize(64, 64);
    EXPECT_EQ(visibleCells(host), 0) << "hidden before it is shown";
    host.show(); // at 0 on the clock
    EXPECT_TRUE(host.ticking());
    struct Step {
        double at;
        int cells;
    };
    // Take off the 0.5 delay to get the age: 0.52 is 0.02, still before the first step, 0.53 is
    // step 1 and 0.85 is step 11.
    const Step steps[] = {{0.2, 0}, {0.52, 0}, {0.53, 20}, {0.7, 512}, {0.85, 1004}, {0.86, 1024}};
    for (const Step& s : steps) {
        clock.tick(s.at, 1 / 60.0, 0);
        EXPECT_EQ(visibleCells(host), s.cells) << s.at;
    }
    // Whole and arrived are different moments: at 0.86 all cells show, yet the host keeps watching
    // the clock until a later tick.
    EXPECT_FALSE(host.arrived());
    clock.tick(0.88, 1 / 60.0, 0);
    EXPECT_TRUE(host.arrived());
    EXPECT_FALSE(host.ticking()) << "stops watching the clock";
    EXPECT_FALSE(clock.isRunning());
    // Hiding restarts only an unfinished reveal, so this pair must come after arrival.
    host.hide();
    host.show();
    EXPECT_EQ(visibleCells(host), 1024) << "once arrived it stays whole";
}

// Content that paints nothing itself and is covered by an opaque child, as a
// panel is: each step must reach the window, not only a fresh render. The
// window's own pixels are read back, with no resize in between.
TEST_F(DitherInHostTest, EachStepReachesTheWindowUnderOpaqueChildren) {
    QWidget window;
    // Black behind, green in front: a hidden cell has to show the window's own background, so the
    // count fails if the cover paints through the mask.
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    auto* content = new QWidget;
    auto* cover = new QWidget(content);
    cover->setAutoFillBackground(true);
    palette.setColor(QPalette::Window, Qt::green);
    cover->setPalette(palette);
    cover->resize(64, 64);
    auto* host = new VXDitherInHost(content, 0, clock, &window);
    host->setGeometry(0, 0, 64, 64);
    window.resize(64, 64);
    window.show();
    // Pixels can be read back only after the platform has exposed the window, and exposure arrives
    // through the event loop.
    ASSERT_TRUE(test::eventually([&] {
        QCoreApplication::processEvents();
        return window.windowHandle()->isExposed();
    }));
    const auto shownCells = [&] {
        // A tick only leads to a repaint request; the events must run before the grab or it would
        // read the previous step.
        QCoreApplication::processEvents();
        const QImage image = window.screen()->grabWindow(window.winId(), 0, 0, 64, 64).toImage();
        int pixels = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                pixels += image.pixelColor(x, y) == QColor(Qt::green);
        return pixels / 4;
    };
    EXPECT_EQ(shownCells(), 0);
    // Times fall between the step boundaries: 0.04 is step 1, 0.19 step 6, 0.34 step 11, and 0.4
    // is past the end.
    const std::pair<double, int> steps[] = {{0.04, 20}, {0.19, 512}, {0.34, 1004}, {0.4, 1024}};
    for (auto [at, cells] : steps) {
        clock.tick(at, 1 / 60.0, 0);
        EXPECT_EQ(shownCells(), cells) << at;
    }
    EXPECT_TRUE(host->arrived());
}

TEST_F(DitherInHostTest, ShownAgainBeforeArrivalStartsOver) {
    VXDitherInHost host(new Solid, 0, clock);
    host.resize(64, 64);
    host.show();
    clock.tick(0.2, 0.2, 0);
    EXPECT_EQ(visibleCells(host), 512);
    host.hide();
    EXPECT_FALSE(clock.isRunning());
    // The clock stands at 0.2, which becomes the new start. The tick at 0.23 is then age 0.03 with
    // 20 cells; had the old start been kept, it would be step 7 with 639.
    host.show();
    EXPECT_EQ(visibleCells(host), 0);
    clock.tick(0.23, 0.03, 0);
    EXPECT_EQ(visibleCells(host), 20);
}

TEST_F(DitherInHostTest, ReduceMotionShowsItWholeAtOnce) {
    // Must be set before the host is shown, as showing is what would start the reveal. The 0.5
    // delay is skipped as well.
    defaults.defaults().set(kReduceMotionKey, true);
    VXDitherInHost host(new Solid, 0.5, clock);
    host.resize(64, 64);
    host.show();
    EXPECT_TRUE(host.arrived());
    EXPECT_FALSE(clock.isRunning());
    EXPECT_EQ(visibleCells(host), 1024);
}

} // namespace
} // namespace kr
