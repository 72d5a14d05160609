/*
 * Renders the stage into small images and checks the cursor's gem, its play line and the springs
 * behind them. Stage pairs a state with a model that remembers the time, peaks and springs of the
 * frame before, so frames must be rendered in order of time and the first one only starts the
 * clock. Some checks count lit pixels, others read the model's fields, and the last test calls the
 * placement alone, without painting.
 */
#include "KorvalinMode/KRStageLayout.h"
#include "KorvalinMode/KRStageModel.h"
#include "State/LooperState.h"
#include "Views/QtTestApp.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

namespace kr {
namespace {

// The gem's margin from the stage's edges at breath 1.
const double kMargin = [] {
    const double side = VXDiamond::frame({0, 0}, 32, 0).width();
    return side * ((VXDiamond::tips().top + VXDiamond::tips().bot) * 0.335 * 0.5 + 0.05) + 5;
}();

// A stage without tapes or an active-lane fill whose head sits mid-view, x 184
// in the tape area (x 200 on the stage); the cursor rides on lane 0.
struct Stage {
    LooperState state;
    KRStageModel model;

    Stage() {
        state.tapeLength = 48000;
        state.headPos = 24000;
        // Setting this to 0 is how a test empties the tapes, which restarts the entrance.
        state.syncedMaxWriteEnd = 48000;
        state.activeTrack = 5;
    }

    QImage frame(double t, bool reduceMotion = false, bool arrived = false, double height = 120) {
        // Qt needs its application object before text, such as the empty-tape hint, can be
        // painted.
        test::qtApp();
        QImage image(400, static_cast<int>(height), QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        model.render(painter, KRStageLayout({400, height}, 1), state, t, 1, reduceMotion, arrived,
                     -60);
        return image;
    }
};

// Lit pixels left and right of the play line around the tip at y 60, below
// the empty-tape hint: the gem and its glow.
int gemPixels(const QImage& image) {
    // Columns 198 to 202 hold the play line, and the row at half the height is skipped too, so
    // neither counts as gem. The mask drops the alpha byte, which is always set in an RGB32 image.
    int count = 0;
    for (int y = 44; y < 77; ++y)
        for (int x = 160; x < 240; ++x)
            if ((x < 198 || x > 202) && y != image.height() / 2 && (image.pixel(x, y) & 0xffffff))
                ++count;
    return count;
}

bool lineShows(const QImage& image) {
    // Row 2 lies far above the gem at y 60, so only the line can light this pixel.
    return (image.pixel(200, 2) & 0xffffff) != 0;
}

TEST(KRStageCursorTest, FirstFrameStartsTheEntranceWithoutStepping) {
    Stage stage;
    // The input is loud, yet breath must stay at its starting value: with no earlier frame there
    // is no elapsed time to move a spring by.
    stage.state.peakInL = 0.8f;
    const QImage image = stage.frame(5);
    EXPECT_EQ(stage.model.cursor.breath, (VXJuice::Spring{1, 0}));
    EXPECT_EQ(stage.model.cursor.last, 5);
    EXPECT_EQ(stage.model.cursor.arrival, (VXDitherIn::Arrival{false, 5}));
    // The line is there at once, while the gem is still invisible at age 0 of its entrance.
    EXPECT_TRUE(lineShows(image));
    EXPECT_EQ(gemPixels(image), 0);

    // A snapshot has the gem whole at once and leaves the entrance armed.
    Stage snapshot;
    EXPECT_GT(gemPixels(snapshot.frame(5, false, true)), 100);
    EXPECT_TRUE(snapshot.model.cursor.arrival.armed);
}

TEST(KRStageCursorTest, ReduceMotionHoldsTheGemStillAndWhole) {
    Stage stage;
    stage.state.isRecording = true;
    stage.state.peakInL = 1.0f;
    EXPECT_GT(gemPixels(stage.frame(10, true)), 100);
    // Two seconds at 60 frames a second let the springs settle, so the values below are where they
    // come to rest.
    for (int n = 1; n <= 120; ++n)
        stage.frame(10 + n / 60.0, true);
    const KRStageModel& model = stage.model;
    EXPECT_EQ(model.cursor.spin.phase, 0);
    EXPECT_NEAR(model.cursor.breath.x, 1, 1e-3);
    EXPECT_NEAR(model.cursor.halo.x, 0, 1e-3);
    EXPECT_NEAR(model.signalHalo.x, 0, 1e-3);
    EXPECT_NEAR(model.cursor.rate.x, 2, 1e-2) << "recording still speeds the rate up";
    // No bob: half a bob period later the picture is the same.
    EXPECT_EQ(stage.frame(12.1, true), stage.frame(13.2, true));
}

TEST(KRStageCursorTest, EmptiedTapesAndNewRecordingsRestartTheReference) {
    Stage stage;
    stage.state.peakInL = 0.8f;
    stage.frame(1);
    stage.frame(1.5);
    EXPECT_EQ(stage.model.observedPeak, 0.8f);
    EXPECT_EQ(stage.model.cursor.arrival.start, 1);

    stage.state.peakInL = 0.0f;
    // With nothing left on the tapes, the observed peak drops to 0 and the entrance starts over at
    // the time of this frame, 2, where it had kept its start of 1 until now.
    stage.state.syncedMaxWriteEnd = 0;
    const QImage image = stage.frame(2);
    EXPECT_EQ(stage.model.observedPeak, 0);
    EXPECT_EQ(stage.model.cursor.arrival, (VXDitherIn::Arrival{false, 2}));
    EXPECT_EQ(gemPixels(image), 0) << "the entrance starts again at age 0";

    stage.state.peakInL = 0.8f;
    stage.frame(2.1);
    // The input is silent in the frame where recording begins, so the 0.8 fed in just before must
    // not survive as the reference.
    stage.state.peakInL = 0.0f;
    stage.state.isRecording = true;
    stage.frame(2.2);
    EXPECT_EQ(stage.model.observedPeak, 0);
}

TEST(KRStageCursorTest, ReferenceRelaxesTowardTheLoudestLevelAtTwelvePercentPerTenthOfASecond) {
    struct Case {
        const char* what;
        bool playing;
        float inPeak, trackPeak;
        double relaxed;
    };
    // The reference starts at 1 and covers 12 percent of the way to the target in 0.1 second:
    // toward 0.5 that gives 1 − 0.12 × 0.5 = 0.94. Track peaks count only during playback, and a
    // level as low as 0.1 does not pull the reference down.
    const Case cases[] = {
        {"input peak", false, 0.5f, 0.0f, 1 - 0.12 * 0.5},
        {"track peak while playing", true, 0.0f, 0.5f, 1 - 0.12 * 0.5},
        {"track peak while stopped", false, 0.0f, 0.5f, 1},
        {"quiet: back toward 1", false, 0.1f, 0.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stage stage;
        stage.state.isPlaying = c.playing;
        stage.state.peakInR = c.inPeak;
        stage.state.syncedTrackPeakR = std::vector<float>{c.trackPeak};
        // The first frame only sets the clock; the one after it makes the single step of 0.1
        // second that is measured.
        stage.frame(1);
        stage.frame(1.1);
        EXPECT_NEAR(stage.model.relaxedPeak, c.relaxed, 1e-6);
    }
}

TEST(KRStageCursorTest, LongPausesCountAsATenthOfASecond) {
    const auto after = [](double pause) {
        Stage stage;
        stage.state.peakInL = 0.7f;
        stage.frame(1);
        stage.frame(1 + pause);
        return stage.model;
    };
    const KRStageModel paused = after(0.5);
    // In doubles 1.1 − 1 comes out slightly above 0.1, so both pauses run into the same limit and
    // the springs can be compared exactly.
    const KRStageModel tenth = after(0.1);
    EXPECT_EQ(paused.signalHalo, tenth.signalHalo);
    EXPECT_EQ(paused.relaxedPeak, tenth.relaxedPeak);
    EXPECT_EQ(paused.cursor.breath, tenth.cursor.breath);
    // Without this the equalities above would also hold for springs that never moved.
    EXPECT_GT(tenth.signalHalo.x, 0);
}

TEST(KRStageCursorTest, HeadOutsideTheViewHidesTheCursorWhileItsSpringsMove) {
    Stage stage;
    stage.state.peakInL = 1.0f;
    // The head is past the tape's 48000 frames, so it has no place in the view.
    stage.state.headPos = 60000;
    QImage image;
    for (int n = 0; n < 10; ++n)
        image = stage.frame(n / 60.0);
    EXPECT_FALSE(lineShows(image));
    EXPECT_EQ(gemPixels(image), 0);
    EXPECT_GT(stage.model.cursor.breath.x, 1.05);
    EXPECT_GT(stage.model.signalHalo.x, 0.1);
}

TEST(KRStageCursorTest, TipRestsOnTheLaneCentreClearOfTheEdges) {
    struct Case {
        const char* what;
        double cursorX, laneMidY, height;
        double tipX, tipY;
    };
    const double nan = std::nan("");
    // The tip keeps kMargin, about 23.3, from both edges: 5 moves down to 23.3 and 295 up to
    // 276.7. On a stage 40 high the two limits cross, 23.3 against 16.7, and the top one wins. A
    // NaN lane centre falls back to half the height.
    const Case cases[] = {
        {"lane centre", 100, 150, 300, 100, 150},
        {"near the top", 100, 5, 300, 100, kMargin},
        {"near the bottom", 100, 295, 300, 100, 300 - kMargin},
        {"a stage 40 high", 100, 20, 40, 100, kMargin},
        {"no lane centre", 100, nan, 300, 100, 150},
        {"half pixels away from zero", -0.25, 150, 300, -0.5, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CursorFeel::Layout layout =
            KRStageModel::placeCursor(c.cursorX, c.laneMidY, c.height, 300, 1, 2);
        // The tip is rounded to whole device pixels, so it may lie up to half a point off the
        // exact position.
        EXPECT_NEAR(layout.tip.x(), c.tipX, 0.51);
        EXPECT_NEAR(layout.tip.y(), c.tipY, 0.51);
        EXPECT_NEAR(layout.lineGap, kMargin, 0.5);
        EXPECT_TRUE(layout.showsLine);
        EXPECT_TRUE(layout.showsGem);
        EXPECT_FALSE(layout.suppressLine);
    }
    // The expected positions above are built from kMargin itself, so this pins its actual size.
    EXPECT_NEAR(kMargin, 23.3, 0.05);

    // Ten points beyond the 300 wide area the line is dropped but the gem is still drawn; a NaN
    // position hides both.
    const CursorFeel::Layout far = KRStageModel::placeCursor(310, 150, 300, 300, 1, 2);
    EXPECT_FALSE(far.showsLine);
    EXPECT_TRUE(far.showsGem);
    const CursorFeel::Layout lost = KRStageModel::placeCursor(nan, 150, 300, 300, 1, 2);
    EXPECT_FALSE(lost.showsLine || lost.showsGem);
}

} // namespace
} // namespace kr
