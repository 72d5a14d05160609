/*
 * Checks how WaveformCanvas turns a tape into pixels, peaks and clicks. The drawing cases paint a
 * small row into an image and compare single pixels with colours worked out here by blending the
 * same layers. The cases without the fixture class call static functions directly for column
 * peaks, frame positions and click targets. The last case sends mouse events to a real canvas and
 * logs the callbacks. Much of the arithmetic rests on the geometry that fixture() sets up.
 */
#include "Views/Legacy/WaveformCanvas.h"

#include "State/LooperState.h"
#include "State/ShapesState.h"
#include "State/ViewTuningState.h"
#include "Views/Controls/TrackColors.h"
#include "Views/ViewsApp.h"
#include "support/Pixels.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace kr {
namespace {

using Inputs = WaveformCanvas::Inputs;

constexpr int kW = 200;
constexpr int kH = 40;
constexpr int64_t kTapeLength = 48000;

// The row of the tests: 200 × 40 in 4-pt blocks, the first 24,000 frames of
// a silent 48,000-frame tape recorded, the head at 12,000.
Inputs fixture() {
    Inputs in;
    in.track.tape = std::make_shared<TapeBuffer>(48000, TapeBuffer::Frames{kTapeLength});
    in.tapeLength = kTapeLength;
    // The recorded end, not the tape length, sets the view: 24,000 frames over 200 points give 120
    // frames a point and 480 a column, so the head at 12,000 covers the block at x 100 to 103.
    in.syncedMaxWriteEnd = 24000;
    in.headPos = 12000;
    in.blockX = 4;
    in.blockY = 4;
    return in;
}

// Fills the half-open range [from, to) of the interleaved stereo tape; frame 4,800 is samples
// 9,600 and 9,601. The right channel gets the negated value, so both channels have the same
// magnitude.
void setFrames(TapeBuffer& tape, int64_t from, int64_t to, float value) {
    for (int64_t f = from; f < to; ++f) {
        tape.setSample(2 * f, value);
        tape.setSample(2 * f + 1, -value);
    }
}

QImage paint(const Inputs& in, QSize size = {kW, kH}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    WaveformCanvas::paint(painter, size, in);
    return image;
}

using test::over;
using test::rgbF;

bool nearInRGB(QColor a, QColor b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor trackBackground(int64_t index, int64_t count, bool active) {
    const SRGBColor c = TrackColors::rgb(index, count);
    const double k = active ? 0.22 : 0.08;
    return rgbF((c.r - 0.04) * k + 0.04, (c.g - 0.04) * k + 0.04, (c.b - 0.04) * k + 0.04);
}

bool isRed(QColor c) {
    return c.red() > 100 && c.red() > 3 * c.green() && c.red() > 3 * c.blue();
}

class WaveformCanvasTest : public testing::Test {
protected:
    QApplication& app = test::viewsApp();
};

TEST_F(WaveformCanvasTest, HeadCapAndTapeMarks) {
    const QImage image = paint(fixture());
    const QColor bg = trackBackground(0, 1, false);
    const QColor white(255, 255, 255);
    for (int x = 100; x <= 103; ++x)
        EXPECT_TRUE(nearInRGB(image.pixelColor(x, 30), over(white, 0.9, bg))) << x;
    EXPECT_TRUE(nearInRGB(image.pixelColor(99, 30), bg));
    EXPECT_TRUE(nearInRGB(image.pixelColor(104, 30), bg));
    // The cap (96, 0, 12, 8).
    for (QPoint p : {QPoint(96, 0), QPoint(107, 7)})
        EXPECT_TRUE(nearInRGB(image.pixelColor(p), over(white, 0.9, bg))) << p.x();
    EXPECT_TRUE(nearInRGB(image.pixelColor(96, 8), bg));
    // The tape starts in view; its end (48,000) lies beyond the recorded range.
    EXPECT_TRUE(nearInRGB(image.pixelColor(1, 1), over(rgbF(0.4, 0.4, 0.4), 0.5, bg)));
    EXPECT_TRUE(nearInRGB(image.pixelColor(198, 1), bg));
}

TEST_F(WaveformCanvasTest, AClippingFrameRedsItsWholeColumnButTheCentreLine) {
    Inputs in = fixture();
    // Column 10 starts at frame 4,800, its first probe.
    setFrames(*in.track.tape, 4800, 4801, 1.2f);
    const QImage image = paint(in);
    for (int y = 0; y < kH; ++y) {
        // Row 20 is the centre line; the top four and bottom three rows stay free of red as well.
        // The column covers x 40 to 43, so 37 and 44 below belong to its neighbours.
        const bool red = (y >= 4 && y <= 19) || (y >= 21 && y <= 36);
        EXPECT_EQ(isRed(image.pixelColor(41, y)), red) << y;
    }
    EXPECT_FALSE(isRed(image.pixelColor(37, 10)));
    EXPECT_FALSE(isRed(image.pixelColor(44, 10)));
}

TEST_F(WaveformCanvasTest, LoopRegionAndMarks) {
    Inputs in = fixture();
    // At 120 frames a point the loop points fall at x 50 and 150, and their marks snap down to the
    // blocks at 48 and 148.
    in.loopIn = 6000;
    in.loopOut = 18000;
    const QColor bg = trackBackground(0, 1, false);
    // Inactive: the whole recorded range in view, the loop at x 48...151.
    QImage image = paint(in);
    const QColor grey = rgbF(0.5, 0.5, 0.5);
    EXPECT_TRUE(nearInRGB(image.pixelColor(49, 30), over(grey, 0.4, over(grey, 0.05, bg))));
    // The region ends where the out mark begins, so this mark blends over the bare background
    // while the in mark above lies over the region.
    EXPECT_TRUE(nearInRGB(image.pixelColor(149, 30), over(grey, 0.4, bg)));
    EXPECT_TRUE(nearInRGB(image.pixelColor(60, 30), over(grey, 0.05, bg)));
    EXPECT_TRUE(nearInRGB(image.pixelColor(40, 30), bg));

    // Active: the loop fills the row; its out mark lies past the right edge.
    in.loopActive = true;
    image = paint(in);
    // The view is now the loop, 12,000 frames over 200 points: in falls at x 0 and out at x 200,
    // one past the last pixel.
    const QColor region = over(rgbF(0.3, 0.7, 0.9), 0.08, bg);
    EXPECT_TRUE(nearInRGB(image.pixelColor(1, 30), over(rgbF(0.3, 0.8, 0.4), 0.7, region)));
    EXPECT_TRUE(nearInRGB(image.pixelColor(60, 30), region));
    // At 198 pt the out mark shows at the last block.
    image = paint(in, {198, kH});
    // Out falls at x 198, which snaps down to the block at x 196; two of that block's four points
    // are inside the row.
    EXPECT_TRUE(nearInRGB(image.pixelColor(196, 30), over(rgbF(0.9, 0.4, 0.3), 0.7, bg)));

    // No loop when in ≥ out: no region.
    in.loopIn = 18000;
    in.loopOut = 6000;
    in.headPos = 12000;
    // loopActive is still set, so it is the order of the points alone that removes the region.
    EXPECT_TRUE(nearInRGB(paint(in).pixelColor(60, 30), bg));
}

TEST_F(WaveformCanvasTest, BackgroundsByTrackState) {
    Inputs in;
    in.trackCount = 3;
    in.track.trackIndex = 1;
    EXPECT_TRUE(nearInRGB(paint(in).pixelColor(60, 20), trackBackground(1, 3, false)));
    in.track.isActiveTrack = true;
    EXPECT_TRUE(nearInRGB(paint(in).pixelColor(60, 20), trackBackground(1, 3, true)));
    // The track is still active here, so the flat grey shows that mute wins.
    in.track.isMuted = true;
    EXPECT_TRUE(nearInRGB(paint(in).pixelColor(60, 20), rgbF(0.05, 0.05, 0.06)));
    // A tape with no length in the state: still the background only.
    Inputs empty = fixture();
    empty.tapeLength = 0;
    EXPECT_TRUE(nearInRGB(paint(empty).pixelColor(101, 30), trackBackground(0, 1, false)));
}

TEST_F(WaveformCanvasTest, ANarrowRowIsOneColumnWithItsMarkers) {
    Inputs in = fixture();
    in.headPos = 48000; // right of the 3-pt row: its cap covers only the top rows
    setFrames(*in.track.tape, 0, 1, 1.5f);
    EXPECT_EQ(WaveformCanvas::columnPeaks(in, 1).size(), 1u);
    const QImage image = paint(in, {3, kH});
    EXPECT_TRUE(isRed(image.pixelColor(1, 30)));
    EXPECT_FALSE(isRed(image.pixelColor(1, 20)));
}

TEST_F(WaveformCanvasTest, LatencyLabelOnlyWithALatency) {
    Inputs in = fixture();
    const QImage plain = paint(in);
    in.latencyMs = 0;
    EXPECT_EQ(paint(in), plain);
    in.latencyMs = 5.25;
    const QImage labelled = paint(in);
    int changed = 0;
    for (int y = 20; y < kH - 2; ++y)
        for (int x = 3; x < 90; ++x)
            changed += labelled.pixelColor(x, y) != plain.pixelColor(x, y);
    EXPECT_GT(changed, 10);
}

TEST_F(WaveformCanvasTest, ShapesBlendALoudColumnTowardTheClipColour) {
    Inputs in = fixture();
    setFrames(*in.track.tape, 4800, 5280, 0.8f);
    EXPECT_FALSE(isRed(paint(in).pixelColor(41, 12)));
    ShapesState shapes;
    // Taken as a cubic, x is t³ and y is 1 − (1 − t)³: an input of 0.8 falls at t ≈ 0.928 and
    // gives almost 1, so a loud column can move nearly all the way to the clip colour.
    shapes.colorCurve = BezierTransfer({0, 0}, {0, 1}, {0, 1}, {1, 1});
    shapes.setClipColor(1, 0, 0);
    in.shapes = &shapes;
    const QImage image = paint(in);
    EXPECT_TRUE(isRed(image.pixelColor(41, 12))) << image.pixelColor(41, 12).name().toStdString();
    // A muted track's grey goes the same way.
    in.track.isMuted = true;
    EXPECT_TRUE(isRed(paint(in).pixelColor(41, 12)));
}

TEST(WaveformColumnPeaks, ReferenceRemapRepeatsAShortReference) {
    Inputs in = fixture();
    setFrames(*in.track.tape, 0, kTapeLength, 0.9f);
    // The tape is 0.9 outside frames 1,000 to 1,499, so a single probe that escapes the 500-frame
    // reference would lift its column above 0.5.
    setFrames(*in.track.tape, 1000, 1500, 0.5f);
    in.loopIn = 0;
    in.loopOut = kTapeLength;
    in.loopActive = true;
    in.track.trackRefOn = true;
    in.track.trackRefStart = 1000;
    in.track.trackRefLen = 500;
    for (double peak : WaveformCanvas::columnPeaks(in, 50))
        EXPECT_FLOAT_EQ(peak, 0.5f);

    // A probe before the reference start reads into the reference too.
    Inputs early = fixture();
    // The loud frame is far from column 0, which starts at frame 0. The remap takes frame 0 to
    // 30,000, since that distance is a whole number of 1,000-frame references.
    setFrames(*early.track.tape, 30000, 30001, 0.6f);
    early.loopIn = 0;
    early.loopOut = kTapeLength;
    early.track.trackRefOn = true;
    early.track.trackRefStart = 30000;
    early.track.trackRefLen = 1000;
    EXPECT_FLOAT_EQ(WaveformCanvas::columnPeaks(early, 50)[0], 0.6f);
}

TEST(WaveformColumnPeaks, CellsReadTheOtherSideOnlyWithItsTape) {
    // -1 marks a cell that names no side, so it reads the track's own tape.
    CellArray<int64_t> cells(-1);
    Inputs in = fixture();
    setFrames(*in.track.tape, 0, kTapeLength, 0.2f);
    auto tapeB = std::make_shared<TapeBuffer>(48000, TapeBuffer::Frames{kTapeLength});
    setFrames(*tapeB, 0, kTapeLength, 0.7f);
    in.loopIn = 0;
    in.loopOut = kTapeLength;
    in.loopActive = true;
    in.loopDivisions = 4;
    in.track.trackIndex = 2;
    // The stores below come after this assignment and must still show in the peaks, so the source
    // shares the array instead of copying it.
    in.track.cellRefSource = cells;
    cells.store(2, 1, 1);
    cells.store(2, 2, 0); // its own side
    in.track.tapeB = tapeB;
    const std::vector<double> withB = WaveformCanvas::columnPeaks(in, 4);
    EXPECT_FLOAT_EQ(withB[0], 0.2f);
    EXPECT_FLOAT_EQ(withB[1], 0.7f);
    EXPECT_FLOAT_EQ(withB[2], 0.2f);
    in.track.tapeB = nullptr;
    EXPECT_FLOAT_EQ(WaveformCanvas::columnPeaks(in, 4)[1], 0.2f);

    // Cells beyond 127 read entry 127.
    in.track.tapeB = tapeB;
    in.loopDivisions = 200;
    cells.store(2, 1, -1);
    cells.store(2, 127, 1);
    // One column per cell, as above. Entry 1 was reset, and cells 128 to 199 all read entry 127,
    // hence 0.7 in the last column.
    const std::vector<double> many = WaveformCanvas::columnPeaks(in, 200);
    EXPECT_FLOAT_EQ(many[126], 0.2f);
    EXPECT_FLOAT_EQ(many[127], 0.7f);
    EXPECT_FLOAT_EQ(many[199], 0.7f);
}

TEST(WaveformColumnPeaks, PeaksUnderTheFloorAreSilence) {
    Inputs in = fixture();
    in.waveformFloorDb = -35; // 0.0178
    setFrames(*in.track.tape, 0, 1, 0.01f);
    setFrames(*in.track.tape, 480, 481, 0.02f);
    // 0.01 is -40 dB, below the floor, and becomes exactly 0; 0.02 is about -34 dB and is kept as
    // it is. Frame 480 is the first of column 1.
    const std::vector<double> peaks = WaveformCanvas::columnPeaks(in, 50);
    EXPECT_EQ(peaks[0], 0);
    EXPECT_FLOAT_EQ(peaks[1], 0.02f);
}

TEST(WaveformSamplePos, MapsPositionsIntoTheViewWindow) {
    const Inputs in = fixture(); // frames 0...24,000 in view
    const struct {
        // Positions outside the row clamp to its ends. A width of 0 works as 1, so 0.5 gives the
        // middle frame, 12,000, and 5 clamps to 24,000.
        double x, width;
        int64_t frame;
    } cases[] = {{-5, kW, 0},         {0, kW, 0},      {kW / 2.0, kW, 12000},
                 {kW + 5, kW, 24000}, {0.5, 0, 12000}, {5, 0, 24000}};
    for (const auto& c : cases)
        EXPECT_EQ(WaveformCanvas::samplePos(in, c.x, c.width), c.frame) << c.x << " of " << c.width;
}

TEST(WaveformClick, FirstModifierRuleWins) {
    using Target = WaveformCanvas::ClickTarget;
    // Shift is tested before Control or Meta, and those before Alt, so a combination takes the
    // earlier rule. In Qt on macOS, ControlModifier is the Command key and MetaModifier the
    // Control key.
    const struct {
        Qt::KeyboardModifiers modifiers;
        Target target;
    } cases[] = {
        {Qt::ShiftModifier, Target::loopIn},
        {Qt::ControlModifier, Target::loopOut},
        {Qt::MetaModifier, Target::loopOut},
        {Qt::AltModifier, Target::toggleLoop},
        {Qt::ShiftModifier | Qt::ControlModifier, Target::loopIn},
        {Qt::ControlModifier | Qt::AltModifier, Target::loopOut},
        {Qt::NoModifier, Target::seek},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WaveformCanvas::clickTarget(c.modifiers), c.target) << c.modifiers.toInt();
}

TEST_F(WaveformCanvasTest, OnlyTheReleaseCountsAndNeedsNoTape) {
    LooperState state;
    ViewTuningState tuning;
    state.syncedMaxWriteEnd = 24000;
    WaveformCanvas canvas(state, tuning, nullptr);
    canvas.resize(kW, kH);
    std::vector<std::string> calls;
    const auto record = [&calls](const char* name) {
        return [&calls, name](int64_t frame) { calls.push_back(name + std::to_string(frame)); };
    };
    canvas.setCallbacks(
        {record("seek "), record("in "), record("out "), [&calls] { calls.push_back("toggle"); }});
    test::mouse(canvas, QEvent::MouseButtonPress, {20, 10});
    test::mouse(canvas, QEvent::MouseMove, {60, 10});
    EXPECT_TRUE(calls.empty());
    // The frame comes from the release at x 100, 100 × 120 = 12,000, not from the press at 20 or
    // the move to 60.
    test::mouse(canvas, QEvent::MouseButtonRelease, {100, 10});
    test::mouse(canvas, QEvent::MouseButtonPress, {50, 10}, Qt::ShiftModifier);
    test::mouse(canvas, QEvent::MouseButtonRelease, {50, 10}, Qt::ShiftModifier);
    test::mouse(canvas, QEvent::MouseButtonPress, {50, 10}, Qt::AltModifier);
    test::mouse(canvas, QEvent::MouseButtonRelease, {50, 10}, Qt::AltModifier);
    EXPECT_EQ(calls, (std::vector<std::string>{"seek 12000", "in 6000", "toggle"}));
}

} // namespace
} // namespace kr
