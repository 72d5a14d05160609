/*
 * Draws the two wave canvases and the input meter into images and checks single pixels, then sends
 * mouse events through a canvas to its tap handler and checks the state. Silent frames are loaded
 * before a level is filled in, as fill writes into the loaded buffer. Since a new canvas is built
 * for each image, it shows the state of that moment. Expected rows and columns follow from the
 * canvas size, the level and the zoom range.
 */
#include "Views/Kerfin/KerfinCanvas.h"

#include "KerfinFixture.h"
#include "Kit/RenderToImage.h"
#include "Views/Kerfin/KerfinCanvasDrawing.h"
#include "Views/Kerfin/KerfinCanvasTaps.h"
#include "Views/Kerfin/KerfinInputMeter.h"
#include "support/Pixels.h"

#include <QTest>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace kr {
namespace {

using test::over;
using test::rgbF;
using test::whiteF;

const QColor kTimelineBackground = rgbF(0.08, 0.085, 0.11);
const QColor kMainBackground = rgbF(0.09, 0.095, 0.125);

// The wave colours are the only ones this bright in red.
bool isWave(const QImage& image, int x, int y) {
    return image.pixelColor(x, y).red() > 200;
}

// The rows of column x that the waveform covers, top and bottom, from row
// `from` down (the overview's edge tabs take rows 0 ... 4); none when clear.
std::optional<std::pair<int, int>> waveRows(const QImage& image, int x, int from = 5) {
    // The first hit sets both ends and later ones move just the lower end, so a clear row in
    // between, such as the baseline, does not split the range.
    std::optional<std::pair<int, int>> rows;
    for (int y = from; y < image.height(); ++y) {
        if (!isWave(image, x, y)) continue;
        if (!rows) rows = {y, y};
        rows->second = y;
    }
    return rows;
}

bool allPixels(const QImage& image, const QColor& color) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!test::near(image.pixelColor(x, y), color)) return false;
    return true;
}

class KerfinCanvasTest : public testing::Test, public test::KerfinFixture {
protected:
    QImage timeline(QSize size) {
        KerfinTimelineCanvas canvas(state, tuning, {});
        return renderToImage(canvas, size);
    }
    QImage zoomed(QSize size) {
        KerfinMainWaveCanvas canvas(state, tuning, {});
        return renderToImage(canvas, size);
    }
    // 1000 frames at 0.6 in ten sections, the second selected: the zoomed view
    // covers frames 90 ... 210, two frames a column at 240 points.
    void loadTenSections() {
        load(1000, 10);
        fill(0, 1000, 0.6f);
        // Sections are 100 frames long, so frame 150 selects section 1, frames 100 ... 200, and
        // the zoomed view adds a tenth, 10 frames, on each side.
        state.activateSectionFromAbsolute(150);
    }
};

TEST_F(KerfinCanvasTest, NothingLoadedOrRecordingLeavesBackgroundAndBaseline) {
    const QSize size(120, 60);
    EXPECT_TRUE(allPixels(timeline(size), kTimelineBackground));
    const QImage empty = zoomed(size);
    EXPECT_TRUE(test::near(empty.pixelColor(10, 30), over(kMainBackground, whiteF(0.2))));
    EXPECT_TRUE(test::near(empty.pixelColor(10, 29), kMainBackground));
    EXPECT_TRUE(test::near(empty.pixelColor(10, 31), kMainBackground));

    loadTenSections();
    publish(false, true);
    ASSERT_TRUE(state.isRecording().get());
    const QImage recording = zoomed(size);
    // While recording, the zoomed view must match the empty one down a whole column, although 1000
    // loud frames are loaded.
    for (int y = 0; y < size.height(); ++y)
        EXPECT_EQ(recording.pixelColor(60, y), empty.pixelColor(60, y)) << y;
    EXPECT_TRUE(waveRows(timeline(size), 60)); // the overview keeps drawing
}

TEST_F(KerfinCanvasTest, SectionGainScalesTheZoomedWaveInsideTheSectionOnly) {
    loadTenSections();
    const QSize size(240, 100);
    // 0.42 × 100 × 0.6 = 25.2 → 24 points of whole blocks on each side of row 50.
    const auto plain = std::pair{26, 74};
    struct Case {
        std::string name;
        float gainChange;
        std::pair<int, int> inside;
    };
    // Heights are cut to multiples of 4: level 0.6 × 2 = 1.2 is limited to 1, so 0.42 × 100 = 42
    // becomes 40 and the wave covers 50 − 40 = 10 to 50 + 40 = 90.
    const std::vector<Case> cases = {
        {"unity", 0.0f, plain},
        {"gain 2 limited to level 1: 42 → 40", 1.0f, {10, 90}},
        {"gain 0 leaves the 2-point silence line", -1.0f, {50, 51}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.adjustSelectedSectionGain(c.gainChange);
        const QImage image = zoomed(size);
        EXPECT_EQ(waveRows(image, 2), plain);      // column 0: frames 90, 91
        EXPECT_EQ(waveRows(image, 120), c.inside); // column 30: frames 150, 151
        EXPECT_EQ(waveRows(image, 238), plain);    // column 59: frames 208, 209
        // The change is relative, so it is taken back and each case starts from gain 1.
        state.adjustSelectedSectionGain(-c.gainChange);
    }
}

TEST_F(KerfinCanvasTest, HalfModeRisesFromTheBottomRow) {
    load(1000, 4);
    fill(0, 1000, 0.6f);
    // 0.35 × 100 × 0.6 = 21 → 20 points.
    for (const auto& [half, rows] :
         {std::pair{false, std::pair{30, 70}}, std::pair{true, std::pair{79, 98}}}) {
        // In half mode the 20 points are rows 79 ... 98, just above the baseline in the bottom row
        // 99; otherwise there are 20 on each side of row 50.
        tuning.halfWaveform = half;
        const QImage image = timeline(QSize(200, 100));
        EXPECT_EQ(waveRows(image, 2), rows) << half;
        EXPECT_FALSE(isWave(image, 2, half ? 99 : 50)) << "the baseline shows through";
    }
}

TEST_F(KerfinCanvasTest, ANarrowCanvasDrawsOneColumnOverTheWholeRange) {
    load(900, 1);
    fill(600, 601, 0.6f); // only the third probe of the one column hits it
    // Three points are less than one 4-point column, yet a column must still be drawn, and one
    // loud frame gives it the full height of level 0.6.
    const QImage image = timeline(QSize(3, 100));
    for (int x = 1; x < 3; ++x) // x 0 lies under the selected section's start line
        EXPECT_EQ(waveRows(image, x), std::pair(30, 70)) << x;
}

TEST_F(KerfinCanvasTest, ZoomMarginIsATenthAtLeastOneFrameAndStopsAtTheEdges) {
    struct Case {
        int64_t frames, divisions, select;
        std::pair<int64_t, int64_t> range;
    };
    for (const Case& c : std::vector<Case>{
             {1000, 10, 150, {90, 210}},
             {40, 8, 7, {4, 11}},   // 5-frame section: 1 frame each side
             {40, 8, 0, {0, 6}},    // at frame 0: none on the left
             {40, 8, 39, {34, 40}}, // at the end: none on the right
             {1, 1, 0, {0, 1}},
         }) {
        // For 40 frames in 8 sections, frame 7 lies in section 5 ... 10; a tenth is 0.5, raised to
        // 1, which gives 4 ... 11. The end is exclusive.
        load(c.frames, c.divisions);
        state.activateSectionFromAbsolute(c.select);
        EXPECT_EQ(zoomRange(state), c.range) << c.frames << " " << c.select;
    }
    KerfinState empty;
    EXPECT_EQ(zoomRange(empty), (std::pair<int64_t, int64_t>(0, 0)));
}

TEST_F(KerfinCanvasTest, ARangeShorterThanTheColumnsGivesEachColumnOneFrame) {
    load(40, 8);
    state.activateSectionFromAbsolute(7); // view 4 ... 11: 7 frames over 60 columns
    fill(7, 8, 0.6f);
    const QImage image = zoomed(QSize(240, 100));
    std::vector<int> loud;
    // A silent column still shows the two-row line from row 50 down, so a column counts as loud
    // when its wave begins above row 50. Each column is probed in its middle.
    for (int column = 0; column < 60; ++column)
        if (const auto rows = waveRows(image, column * 4 + 2); rows && rows->first < 50)
            loud.push_back(column);
    // 4 + ⌊i × 7 / 60⌋ = 7 for i = 26 ... 34.
    EXPECT_EQ(loud, (std::vector<int>{26, 27, 28, 29, 30, 31, 32, 33, 34}));
}

TEST_F(KerfinCanvasTest, PlayHeadAndSectionFills) {
    loadTenSections();
    const QSize size(240, 100);
    const QColor headColor = whiteF(0.94);
    // Searches row 5, above the wave, whose top is row 26 here, and returns the leftmost match or
    // -1.
    const auto headColumn = [&](const QImage& image) {
        for (int x = 0; x < image.width(); ++x)
            if (test::near(image.pixelColor(x, 5), over(kMainBackground, headColor), 4) ||
                test::near(image.pixelColor(x, 5), headColor, 4))
                return x;
        return -1;
    };
    state.playbackHead = 150; // 240 × 60 / 120 = 120
    EXPECT_NEAR(headColumn(zoomed(size)), 120, 1);
    // The view is half-open: 89 is the frame before it and 210 the first one past it.
    for (const int64_t outside : {int64_t(89), int64_t(210), int64_t(500), int64_t(-1)}) {
        state.playbackHead = outside;
        EXPECT_EQ(headColumn(zoomed(size)), -1) << outside;
    }

    // Row 3 lies above the bars: section 1 (x 24 ... 48) selected, section 3 not.
    const QImage overview = timeline(QSize(240, 100));
    const QColor fill = rgbF(0.74, 0.48, 0.07);
    QColor selected = fill, other = fill;
    selected.setAlphaF(0.34f);
    other.setAlphaF(0.18f);
    // Points 36 and 84 are the middles of sections 1 and 3, each 24 points wide; both use one fill
    // colour at two opacities.
    EXPECT_TRUE(test::near(overview.pixelColor(36, 3), over(kTimelineBackground, selected)));
    EXPECT_TRUE(test::near(overview.pixelColor(84, 3), over(kTimelineBackground, other)));
    EXPECT_TRUE(test::near(overview.pixelColor(84, 1), kTimelineBackground));
}

// Clicks go through Qt's own delivery with the modifiers held.
TEST_F(KerfinCanvasTest, ClicksDispatchOnTheModifiers) {
    int engineRequests = 0;
    state.onRequireEngine = [&] { ++engineRequests; };
    struct Case {
        std::string name;
        Qt::KeyboardModifiers modifiers;
        int x;
        int64_t divisions;
        // No value means the selection is not checked; -1 means that nothing is selected.
        std::optional<int64_t> section;
        size_t waiting;
    };
    // 1000 frames in ten sections on a 200-point overview: x 130 is frame 650.
    const std::vector<Case> cases = {
        {"plain selects", {}, 130, 10, 6, 0},
        {"Alt alone selects", Qt::AltModifier, 130, 10, 6, 0},
        {"beyond the right edge: the last frame", {}, 400, 10, 9, 0},
        {"Ctrl auditions", Qt::ControlModifier, 130, 10, -1, 1},
        {"Super+Ctrl inserts", Qt::MetaModifier | Qt::ControlModifier, 130, 11, {}, 0},
        {"Shift wins", Qt::ShiftModifier | Qt::MetaModifier | Qt::ControlModifier, 130, 9, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loading again puts back ten divisions and clears the selection, on which the Ctrl case
        // relies when it expects -1 after a case that selected 9.
        load(1000, 10);
        KerfinTimelineCanvas canvas(state, tuning,
                                    [&](QPointF at, QSizeF size, Qt::KeyboardModifiers modifiers) {
                                        handleTimelineTap(state, at, size, modifiers);
                                    });
        canvas.resize(200, 58);
        const size_t before = state.waitingCommandCount();
        test::mouse(canvas, QEvent::MouseButtonPress, QPointF(130, 20), c.modifiers);
        // The press is at 130 in each case and the release at the case's x, so the release decides
        // the section: at 400, past the 200-point width, it is the last, 9.
        test::mouse(canvas, QEvent::MouseButtonRelease, QPointF(c.x, 20), c.modifiers);
        EXPECT_EQ(state.divisions().get(), c.divisions);
        if (c.section) {
            EXPECT_EQ(state.activeSection().get(), *c.section);
        }
        EXPECT_EQ(state.waitingCommandCount() - before, c.waiting);
    }

    // The zoomed view maps onto frames 90 ... 210.
    loadTenSections();
    KerfinMainWaveCanvas zoomedCanvas(
        state, tuning, [&](QPointF at, QSizeF size, Qt::KeyboardModifiers modifiers) {
            handleMainTap(state, at, size, modifiers);
        });
    zoomedCanvas.resize(240, 100);
    // A point is half a frame here: x 5 is frame 92, in section 0, x 120 is frame 150, in section
    // 1, and x 235 is frame 207, in section 2.
    for (const auto& [x, section] : {std::pair{5, 0}, std::pair{120, 1}, std::pair{235, 2}}) {
        // Each click moves the selection and the zoomed view with it, so the view is set back to
        // 90 ... 210 first.
        state.activateSectionFromAbsolute(150);
        QTest::mouseClick(&zoomedCanvas, Qt::LeftButton, {}, QPoint(x, 50));
        EXPECT_EQ(state.activeSection().get(), section) << x;
    }

    // Nothing loaded: no routine runs.
    KerfinState empty;
    empty.onRequireEngine = [&] { ++engineRequests; };
    const int requestsBefore = engineRequests;
    for (const auto modifiers :
         {Qt::KeyboardModifiers{}, Qt::KeyboardModifiers{Qt::ControlModifier}}) {
        handleTimelineTap(empty, QPointF(10, 10), QSizeF(200, 58), modifiers);
        handleMainTap(empty, QPointF(10, 10), QSizeF(200, 58), modifiers);
    }
    EXPECT_EQ(engineRequests, requestsBefore);
    EXPECT_EQ(empty.waitingCommandCount(), 0u);
    EXPECT_EQ(empty.activeSection().get(), -1);
}

TEST_F(KerfinCanvasTest, MeterBrightensTheWholeStripTowardWhite) {
    const QColor base = rgbF(1.0, 0.65, 0.06);
    QColor faint = base;
    faint.setAlphaF(0.3f);
    struct Case {
        float level;
        QColor expected;
    };
    // Levels are limited to 0 ... 1: -1 looks like 0, the bare base at 0.3 opacity, and 7 looks
    // like 1, the base under white at 0.85.
    for (const Case& c :
         {Case{0, test::asPainted(faint)}, Case{-1, test::asPainted(faint)},
          Case{1, over(base, whiteF(1, 0.85))}, Case{7, over(base, whiteF(1, 0.85))}}) {
        KerfinInputMeter meter(c.level, base);
        const QImage image = renderToImage(meter, QSize(4, 40));
        EXPECT_TRUE(test::near(image.pixelColor(0, 0), c.expected)) << c.level;
        // Opposite corners agree, so the level tints the strip instead of filling part of it.
        EXPECT_EQ(image.pixelColor(3, 39), image.pixelColor(0, 0)) << c.level;
    }
}

} // namespace
} // namespace kr
