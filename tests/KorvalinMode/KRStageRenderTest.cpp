/*
 * Paints the stage into images and checks chosen pixels or areas against expected colours.
 * RenderStage holds the looper state, the tapes and one model; a test sets the state, then asks
 * for a frame at a given time in seconds. The model carries over between frames, so where a test
 * draws several, their order and times are part of what is tested. The background is black, so a
 * pixel that is not black was painted by the stage. Lane rectangles and the latency text are also
 * checked directly, through static functions of the model.
 */
#include "Audio/TapeSlots.h"
#include "KorvalinMode/KRPalette.h"
#include "KorvalinMode/KRStageLayout.h"
#include "KorvalinMode/KRStageModel.h"
#include "State/LooperState.h"
#include "Views/QtTestApp.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace kr {
namespace {

constexpr double kRenderWidth = 400;
constexpr double kRenderHeight = 300;

// One stage painted on black, its model kept from frame to frame.
struct RenderStage {
    LooperState state;
    KRStageModel model;
    TapeSlots slots;

    QImage frame(double t, bool reduceMotion = false, double width = kRenderWidth,
                 double height = kRenderHeight) {
        test::qtApp();
        QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        // A track count of 0 still gets a layout of one lane.
        const KRStageLayout layout({width, height}, std::max(state.trackCount.get(), int64_t{1}));
        model.render(painter, layout, state, t, 1, reduceMotion, true, -60);
        return image;
    }

    // A second of a 440 Hz tone on the given track and side.
    void record(int64_t track, int64_t side, int64_t writeEnd = 48000) {
        auto tape = std::make_shared<TapeBuffer>(48000.0, 1.0);
        for (int64_t f = 0; f < tape->length(); ++f) {
            const auto v = static_cast<float>(0.8 * std::sin(f * 2 * M_PI * 440 / 48000));
            tape->setSample(2 * f, v);
            tape->setSample(2 * f + 1, v);
        }
        // The tone fills the whole buffer whatever writeEnd says, so a tape recorded with a write
        // end of 0 has samples but counts as empty.
        tape->setWriteEnd(writeEnd);
        slots.install(TapeSlots::slotIndex(side, track), tape);
        // The state points at this object's own slots, so a stage must stay where it is once
        // something is recorded.
        state.tapeSlots = &slots;
        state.tapeLength = 48000;
        // The larger value is kept, so recording an empty tape after a full one does not lower the
        // write end.
        state.syncedMaxWriteEnd = std::max(state.syncedMaxWriteEnd.get(), writeEnd);
    }
};

void expectColour(const QImage& image, int x, int y, KRRGB want, double tolerance = 3) {
    const QColor got = image.pixelColor(x, y);
    EXPECT_NEAR(got.red(), want.r, tolerance) << "at " << x << ", " << y;
    EXPECT_NEAR(got.green(), want.g, tolerance) << "at " << x << ", " << y;
    EXPECT_NEAR(got.blue(), want.b, tolerance) << "at " << x << ", " << y;
}

// The alpha byte is masked off, as RGB32 pixels read back opaque and black would otherwise count
// as lit. QRect's bottom and right are its last row and column, hence the inclusive loops.
bool anyLit(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != 0) return true;
    return false;
}

TEST(KRStageRenderTest, MetersShowTheirLevelsByColour) {
    RenderStage stage;
    stage.state.peakInL = 0.4f;
    stage.state.peakInR = 0.0f;
    stage.state.peakOutL = 2.0f;
    stage.state.peakOutR = 0.0f;
    const QImage image = stage.frame(0);
    expectColour(image, 2, 150, {145, 113, 118});
    // A silent channel still shows its meter, at 0.35 of its colour, while a peak of 2.0 is white
    // up to the top row.
    expectColour(image, 8, 299, 0.35 * KRPalette::meterIn);
    expectColour(image, 389, 0, {255, 255, 255});
    expectColour(image, 397, 150, 0.35 * KRPalette::meterOut);
}

TEST(KRStageRenderTest, ActiveLaneTurnsRedWhenRecordingStarts) {
    RenderStage stage;
    stage.state.trackCount = 3;
    stage.state.activeTrack = 1;
    // One written frame is enough to keep the empty tape's hint out of the picture.
    stage.state.syncedMaxWriteEnd = 1;
    // Lanes of 98.67 points with a gap of 2: lane 1 starts at 100.67.
    expectColour(stage.frame(0), 30, 104, {8, 22, 11});
    // The same model draws again, so a lane picture kept from the frame before must not survive
    // the change.
    stage.state.isRecording = true;
    expectColour(stage.frame(0.1), 30, 104, {52, 15, 17});
}

TEST(KRStageRenderTest, StripesLabelsAndLoopOverlayFollowTheTrackCount) {
    // Loop on over the whole view, so its wash covers the tape area.
    const KRRGB wash = 0.08 * KRPalette::loopWash;
    const KRRGB blue = KRPalette::tracks[0];
    struct Case {
        const char* what;
        int64_t trackCount, activeTrack;
        KRRGB stripe;    // at x 18, y 40: the gutter, or the tape area of one lane
        bool labelled;   // the gutter beside the lane's middle holds text
        KRRGB tapeLane0; // in lane 0's tape area
    };
    // With two lanes the overlay covers the active lane only; with no track or one it covers the
    // single lane, even if the active index matches none. Adding tint and wash is close enough:
    // blending the wash over the tint would take off at most 0.08 × 0.11 × 255 = 2.2 levels,
    // within the tolerance of 3.
    const Case cases[] = {
        {"no tracks: one lane, overlay on it", 0, 5, wash, false, wash},
        {"one track, active", 1, 0, 0.11 * blue + wash, false, 0.11 * blue + wash},
        {"two tracks, the other active", 2, 1, blue, true, {}},
        {"two tracks, lane 0 active", 2, 0, blue, true, 0.11 * blue + wash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderStage stage;
        stage.state.trackCount = c.trackCount;
        stage.state.activeTrack = c.activeTrack;
        stage.state.tapeLength = 48000;
        stage.state.loopIn = 0;
        stage.state.loopOut = 48000;
        stage.state.loopActive = true;
        stage.state.loopDivisions = 1;
        stage.state.syncedMaxWriteEnd = 1;
        // The head past the view: no cursor over the gutter.
        stage.state.headPos = 96000;
        const QImage image = stage.frame(0);
        expectColour(image, 18, 40, c.stripe);
        expectColour(image, 200, 40, c.tapeLane0);
        // The label's upper half differs from the lane's plain gutter above it.
        const int middle = c.trackCount > 1 ? 74 : 150;
        // Two lanes are (300 − 2) / 2 = 149 high, so lane 0's middle is near row 74; a single
        // lane's is at 150. With one lane there is no gutter, and the same pixels must all be
        // plain tape area.
        const QRgb gutter = image.pixel(30, 5);
        bool labelled = false;
        for (int y = middle - 6; y <= middle - 2; ++y)
            for (int x = 20; x <= 38; ++x)
                labelled = labelled || image.pixel(x, y) != gutter;
        EXPECT_EQ(labelled, c.labelled);
    }
}

TEST(KRStageRenderTest, LaneRectanglesSlideAndShareTheHeightDuringAMerge) {
    const KRStageLayout three({kRenderWidth, kRenderHeight}, 3);
    const KRStageLayout two({kRenderWidth, kRenderHeight}, 2);
    using Merge = KRStageModel::MergeLayout;
    struct Case {
        const char* what;
        const KRStageLayout& layout;
        std::optional<Merge> merge;
        double y0, y1, y2, height;
    };
    // During a merge 3 − p lanes share the height. At p = 0.85 each gets 300 / 2.15 = 139.535,
    // less the gap of 2. Lane 1 has slid to 0.15 × 139.535 = 20.930 and lane 2 to 1.15 × 139.535 =
    // 160.465. Phase 2 has one lane fewer and starts with its lane 1 exactly there, so nothing
    // jumps when the track count drops.
    const Case cases[] = {
        {"plain, three lanes", three, std::nullopt, 0, 100.667, 201.333, 98.667},
        {"phase 1 starts", three, Merge{0, 1, false}, 0, 100, 200, 98},
        {"phase 1 ends", three, Merge{0.85, 1, false}, 0, 20.930, 160.465, 137.535},
        {"phase 2 starts", two, Merge{0.85, 1, true}, 0, 160.465, NAN, 137.535},
        {"phase 2 ends", two, Merge{1, 1, true}, 0, 150, NAN, 148},
        {"plain, two lanes", two, std::nullopt, 0, 151, NAN, 149},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double want[] = {c.y0, c.y1, c.y2};
        // Stops at the layout's own lane count, so the NAN given as y2 for two lanes is never
        // compared.
        for (int64_t i = 0; i < c.layout.tracks; ++i) {
            const KRRect lane = KRStageModel::laneRect(c.layout, i, c.merge);
            EXPECT_NEAR(lane.y, want[i], 0.001) << "lane " << i;
            EXPECT_NEAR(lane.height, c.height, 0.001) << "lane " << i;
            EXPECT_EQ(lane.x, 16);
            EXPECT_EQ(lane.width, kRenderWidth - 32);
        }
    }
}

// The first painted row of a lane's stripe (x 17) in that lane's colour.
int stripeTop(const QImage& image, int64_t lane, double opacity = 1) {
    // The stripe lies in the gutter, so this finds a lane only when there are at least two tracks;
    // otherwise, or if no row matches, the result is -1.
    const KRRGB want = opacity * KRPalette::tracks[static_cast<size_t>(lane)];
    for (int y = 0; y < image.height(); ++y) {
        const QColor got = image.pixelColor(17, y);
        if (std::abs(got.red() - want.r) < 3 && std::abs(got.green() - want.g) < 3 &&
            std::abs(got.blue() - want.b) < 3)
            return y;
    }
    return -1;
}

TEST(KRStageRenderTest, MergeSlidesThenSettlesThenReturnsToThePlainLayout) {
    RenderStage stage;
    stage.state.trackCount = 3;
    stage.state.activeTrack = 0;
    stage.state.syncedMaxWriteEnd = 1;
    stage.state.trackMerge = TrackMergeAnimation{1, 0, 100};

    // Unantialiased fills snap the edges 160.47 and 20.93 to whole rows.
    QImage image = stage.frame(100.3);
    EXPECT_EQ(stripeTop(image, 2), 160);
    // The model keeps its own copy of the merge, which lets it go on settling after the state has
    // dropped it.
    EXPECT_EQ(stage.model.mergeVisual, (TrackMergeAnimation{1, 0, 100}));

    // The merge is done and the track count has dropped.
    stage.state.trackMerge = std::nullopt;
    stage.state.trackCount = 2;
    image = stage.frame(100.4);
    // Settling is timed from the first frame that sees the merge gone, and that frame still shows
    // the lanes where the slide left them.
    EXPECT_EQ(stage.model.mergeSettledAt, 100.4);
    EXPECT_EQ(stripeTop(image, 1), 160);

    image = stage.frame(100.5);
    EXPECT_GT(stripeTop(image, 1), 151);
    EXPECT_LT(stripeTop(image, 1), 160);

    // A new merge while settling returns to phase 1.
    stage.state.trackMerge = TrackMergeAnimation{1, 0, 100.5};
    stage.frame(100.55);
    EXPECT_EQ(stage.model.mergeSettledAt, std::nullopt);
    stage.state.trackMerge = std::nullopt;
    // This frame only starts the settling, at 100.6; the one 0.2 s later finds it over and the
    // lanes plain, lane 1 at 149 + 2 = 151.
    stage.frame(100.6);
    image = stage.frame(100.8);
    EXPECT_EQ(stage.model.mergeVisual, std::nullopt);
    EXPECT_EQ(stripeTop(image, 1), 151);
}

TEST(KRStageRenderTest, MergeBannerBarPulsesAndHoldsStillWithReduceMotion) {
    const KRRGB green = KRPalette::tracks[1];
    const KRRGB orange = KRPalette::tracks[2];
    // 0.12 s in, the slide is at p = 0.85 × (1 − 0.6³) = 0.6664: lane 1 starts
    // at 128.6 and the source lane 2, at opacity 0.467, at 171.4 over it.
    const double fade = 1 - 0.8 * 0.6664;
    struct Probe {
        int y;
        KRRGB want; // of the stripes at x 18
    };
    struct Case {
        const char* what;
        bool reduceMotion;
        double barOpacity;
        std::vector<Probe> stripes;
    };
    // The bar swings between 0.35 and 0.8 and rests at the midpoint, 0.575, with reduced motion.
    // Row 170 is just above the sliding source lane and row 172 just inside it, where it blends
    // with the lane below. With the lanes at rest, row 199 falls in the gap between lane 1's end
    // at 199.33 and lane 2's start at 201.33.
    const Case cases[] = {
        {"moving",
         false,
         0.35 + 0.45 * (std::sin(0.96) + 1) / 2,
         {{170, green}, {172, fade * orange + (1 - fade) * green}}},
        {"reduce motion: lanes stay, no fade", true, 0.575, {{199, {}}, {202, orange}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderStage stage;
        stage.state.trackCount = 3;
        // No lane has this index, so no active tint mixes into the probed colours.
        stage.state.activeTrack = 5;
        stage.state.syncedMaxWriteEnd = 1;
        stage.state.trackMerge = TrackMergeAnimation{2, 1, 10};
        const QImage image = stage.frame(10.12, c.reduceMotion);
        // Checks the table's own arithmetic, not the picture: (sin 0.96 + 1) / 2 is about 0.910,
        // and 0.35 + 0.45 × 0.910 gives 0.759.
        EXPECT_NEAR(c.barOpacity, c.reduceMotion ? 0.575 : 0.759, 0.001);
        expectColour(image, 60, 1, c.barOpacity * green);
        // The banner's text sits around (tape centre, 14).
        EXPECT_TRUE(anyLit(image, {150, 8, 120, 12}));
        for (const Probe& probe : c.stripes)
            expectColour(image, 18, probe.y, probe.want);
    }
}

TEST(KRStageRenderTest, WaveformNeedsTheLanesOwnTapeAndMaterialOnEitherSide) {
    struct Case {
        const char* what;
        bool ownTape;
        int64_t ownWriteEnd;
        bool otherTape;
        bool drawn;
    };
    // The lane plays side 1, so side 0 is the other one. Material there counts only if the lane's
    // own side has a tape installed, even an empty one.
    const Case cases[] = {
        {"own tape recorded", true, 48000, false, true},
        {"own tape empty, other side recorded", true, 0, true, true},
        {"own tape empty, no other side", true, 0, false, false},
        {"no own tape, other side recorded", false, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderStage stage;
        stage.state.activeTrack = 5;
        stage.state.isPlaying = true;
        stage.state.syncedTrackSide = std::vector<int64_t>{1};
        if (c.otherTape) stage.record(0, 0);
        if (c.ownTape) stage.record(0, 1, c.ownWriteEnd);
        // Set even when no tape has material: the hint of an empty stage would otherwise light the
        // very area that is checked.
        stage.state.syncedMaxWriteEnd = 48000;
        stage.state.tapeLength = 48000;
        const QImage image = stage.frame(0);
        // Above the centre line, away from the loop markers.
        EXPECT_EQ(anyLit(image, {100, 60, 200, 80}), c.drawn);
    }
}

TEST(KRStageRenderTest, HintShowsOnlyOnAnEmptyTapeWhileNotRecording) {
    RenderStage stage;
    stage.state.activeTrack = 5;
    const QRect hint(100, 76, 200, 16);
    EXPECT_TRUE(anyLit(stage.frame(0), hint));
    stage.state.isRecording = true;
    EXPECT_FALSE(anyLit(stage.frame(0.1), hint));
    // Recording is off again before the write end is raised, so each condition is shown to hide
    // the hint by itself.
    stage.state.isRecording = false;
    stage.state.syncedMaxWriteEnd = 10;
    EXPECT_FALSE(anyLit(stage.frame(0.2), hint));
}

TEST(KRStageRenderTest, LatencyReadoutSitsAtTheBottomLeftOnlyWhenKnown) {
    RenderStage stage;
    stage.state.activeTrack = 5;
    stage.state.syncedMaxWriteEnd = 1;
    const QRect corner(20, 280, 80, 16);
    EXPECT_FALSE(anyLit(stage.frame(0), corner));
    stage.state.latencyMs = 5.3;
    EXPECT_TRUE(anyLit(stage.frame(0.1), corner));
    EXPECT_EQ(KRStageModel::latencyText(stage.state), "RT 5.3 MS");

    // A lost output never shows the last figure as if audio ran.
    stage.state.noAudio = true;
    EXPECT_EQ(KRStageModel::latencyText(stage.state), "NO AUDIO");
    stage.state.latencyMs = 0;
    // The warning is drawn even with a latency of 0, which has no figure to show.
    EXPECT_TRUE(anyLit(stage.frame(0.2), corner));
    stage.state.noAudio = false;
    stage.state.latencyMs = 5.3;
    EXPECT_EQ(KRStageModel::latencyText(stage.state), "RT 5.3 MS");
}

TEST(KRStageRenderTest, UnknownTapeSpeedsMoveTheLanesAtNormalSpeed) {
    const auto run = [](TapeSpeed speed) {
        RenderStage stage;
        stage.record(0, 0);
        stage.state.isPlaying = true;
        stage.state.tapeSpeed = speed;
        QImage image;
        // The head ends at 19 × 2400 = 45600, still on the tape of 48000 frames. Every run has a
        // fresh stage, so the pictures differ only through the speed.
        for (int n = 0; n < 20; ++n) {
            stage.state.headPos = n * 2400;
            image = stage.frame(n / 60.0);
        }
        return image;
    };
    const QImage normal = run(TapeSpeed::normal);
    EXPECT_EQ(run(TapeSpeed{3}), normal);
    // Shows that speed does change the picture; without this, the equality above would prove
    // nothing.
    EXPECT_NE(run(TapeSpeed::doubled), normal);
}

} // namespace
} // namespace kr
