#include "KorvalinMode/KRPalette.h"
#include "KorvalinMode/KRWave.h"
#include "Views/QtTestApp.h"

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace kr {
namespace {

using KRWave::Peaks;

QImage blackImage(int width, int height) {
    test::qtApp();
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

// Colours painted over black add up, each scaled by its opacity.
struct Ink {
    KRRGB colour;
    double opacity;
};

KRRGB overBlack(std::initializer_list<Ink> inks) {
    KRRGB sum;
    for (const Ink& ink : inks)
        sum = sum + ink.opacity * ink.colour;
    return {std::min(sum.r, 255.0), std::min(sum.g, 255.0), std::min(sum.b, 255.0)};
}

void expectPixel(const QImage& image, int x, int y, KRRGB want) {
    const QColor got = image.pixelColor(x, y);
    EXPECT_NEAR(got.red(), want.r, 1.5) << "at " << x << ", " << y;
    EXPECT_NEAR(got.green(), want.g, 1.5) << "at " << x << ", " << y;
    EXPECT_NEAR(got.blue(), want.b, 1.5) << "at " << x << ", " << y;
}

bool isBlack(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != 0) return false;
    return true;
}

int topmostPaintedRow(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != 0) return y;
    return image.height();
}

TEST(KRWaveDrawLoopTest, WashLinesAndMarkersFollowTheLoop) {
    // 480 points over 96,000 frames: frame f at x = f ÷ 200. Probes at y 30
    // hit the lines, at y 2 the flags.
    const KRRGB none{};
    const KRRGB dim = 0.6 * KRPalette::loopDim;
    const KRRGB wash = 0.08 * KRPalette::loopWash;
    const KRRGB ref = 0.18 * KRPalette::refLine;
    struct Probe {
        int x, y;
        KRRGB want;
    };
    struct Case {
        const char* what;
        int64_t loopIn, loopOut;
        bool loopActive, refOn;
        int64_t refLen;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"no loop", 0, 0, false, true, 12000, {}},
        {"off from 0: only the out-marker",
         0,
         48000,
         false,
         false,
         0,
         {{239, 30, dim}, {235, 2, dim}, {0, 30, none}, {3, 2, none}, {120, 30, none}}},
        {"off from 1,000: both markers, no wash",
         1000,
         48000,
         false,
         false,
         0,
         {{5, 30, dim}, {8, 2, dim}, {239, 30, dim}, {235, 2, dim}, {120, 30, none}}},
        {"active, reference off",
         24000,
         48000,
         true,
         false,
         6000,
         {{120, 30, KRPalette::loopIn},
          {123, 2, KRPalette::loopIn},
          {239, 30, KRPalette::loopOut},
          {235, 2, KRPalette::loopOut},
          {150, 30, wash},
          {180, 30, wash},
          {119, 30, none},
          {240, 30, none}}},
        {"reference lines with the loop off",
         24000,
         72000,
         false,
         true,
         12000,
         {{180, 30, ref},
          {240, 30, ref},
          {300, 30, ref},
          {210, 30, none},
          {360, 30, none},
          {359, 30, dim}}},
        {"inverted loop: only the in-marker, no lines",
         72000,
         24000,
         true,
         true,
         12000,
         {{360, 30, KRPalette::loopIn}, {180, 30, none}, {119, 30, none}, {300, 30, none}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage image = blackImage(480, 60);
        {
            QPainter painter(&image);
            const KRView view{.start = 0,
                              .length = 96000,
                              .tapeLength = 96000,
                              .loopIn = c.loopIn,
                              .loopOut = c.loopOut,
                              .loopActive = c.loopActive,
                              .loopDivisions = 4};
            KRWave::drawLoop(painter, QRectF(0, 0, 480, 60), view, c.refOn, c.refLen);
        }
        if (c.probes.empty()) {
            EXPECT_TRUE(isBlack(image));
        }
        for (const Probe& p : c.probes)
            expectPixel(image, p.x, p.y, p.want);
    }
}

// One lane 400 points high (centre line at y 200); reduce motion keeps the
// apexes where the levels put them.
TEST(KRWaveDrawTest, GainFollowsTheLoudestColumnOfTheLane) {
    struct Case {
        double even, odd; // column 0 rises with its positive peak, column 1 hangs
        double length;    // of column 0's spike
    };
    const Case cases[] = {
        {0.25, 0.5, 200 * std::pow(1.7 * 0.25, 0.35)},  // gain 1.7 from column 1
        {0.0005, 0.0008, 200 * std::pow(0.0005, 0.35)}, // all below 0.001: gain 1
        {1, 0.2, 200 * std::pow(0.85, 0.35)},           // gain 0.85
        {3, 0.5, 200},                                  // the peak counts as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.even << ", " << c.odd);
        QImage image = blackImage(200, 400);
        QPainter painter(&image);
        KRLanePhysics physics;
        KRWave::draw(painter, QRectF(0, 0, 200, 400), Peaks{{c.even, 0}, {0, c.odd}},
                     KRPalette::tracks[0], physics, {.dtScale = 0.5, .reduceMotion = true},
                     {.opacityScale = 3});
        painter.end();
        EXPECT_NEAR(topmostPaintedRow(image), 200 - c.length, 2);
    }
}

TEST(KRWaveDrawTest, SpikeColourFollowsLevelClippingGlowAndVolume) {
    // One column 200 points wide: the spike and its underglow both cover the
    // probe just above the centre line.
    const KRRGB base = KRPalette::tracks[0];
    const auto underglow = [&](double a) {
        return Ink{((0.5 * a + 0.3) / 3) * base, (0.7 * a + 0.3) * 0.25};
    };
    const auto level = [&](double a) {
        return std::min(0.5 + 0.5 * a, 1.0) * ((1 - a / 2) * base + (a / 2) * KRRGB{255, 255, 255});
    };
    const auto opacity = [](double a) { return (0.6 * a + 0.4) * 96 / 255; };
    const auto lifted = [](KRRGB c) { return 0.25 * c + 0.75 * KRRGB{255, 255, 255}; };
    // The lane before the drawn frame: the cursor at x 90, moving right.
    enum class Before { nothing, cursorSeen, crossedWhilePlaying };
    struct Case {
        const char* what;
        double amp, playGain, volScale;
        Before before;
        KRLanePhysics::Motion motion;
        KRRGB want;
    };
    const KRLanePhysics::Motion still{.dtScale = 0.5, .reduceMotion = true};
    const KRLanePhysics::Motion crossing{.cursorX = 110, .playing = false, .dtScale = 0.5};
    const Case cases[] = {
        {"level", 0.5, 1, 1, Before::nothing, still,
         overBlack({underglow(0.5), {level(0.5), opacity(0.5)}})},
        {"clipping", 0.9, 1.2, 1, Before::nothing, still,
         overBlack({underglow(0.9), {KRPalette::clip, opacity(0.9)}})},
        {"volume 0: only the underglow", 0.5, 1, 0, Before::nothing, still,
         overBlack({underglow(0.5)})},
        {"crossed in this frame: lifted toward white", 0.5, 1, 1, Before::cursorSeen, crossing,
         overBlack({underglow(0.5), {lifted(level(0.5)), 0.95}})},
        {"clipping and crossed: not lifted", 0.9, 1.2, 1, Before::cursorSeen, crossing,
         overBlack({underglow(0.9), {KRPalette::clip, 0.95}})},
        {"reduce motion ignores glow and energy",
         0.5,
         1,
         1,
         Before::crossedWhilePlaying,
         {.cursorX = 130, .playing = true, .dtScale = 0.5, .reduceMotion = true},
         overBlack({underglow(0.5), {level(0.5), opacity(0.5)}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KRLanePhysics physics;
        if (c.before != Before::nothing)
            physics.step(1, 200, {.cursorX = 90, .playing = true, .dtScale = 0.5});
        if (c.before == Before::crossedWhilePlaying) {
            physics.step(1, 200, {.cursorX = 110, .playing = true, .dtScale = 0.5});
            ASSERT_GT(physics.energy()[0], 0.01);
        }
        QImage image = blackImage(200, 400);
        QPainter painter(&image);
        KRWave::draw(painter, QRectF(0, 0, 200, 400), Peaks{{c.amp}, {0}}, base, physics, c.motion,
                     {.volScale = c.volScale, .playGain = c.playGain});
        painter.end();
        expectPixel(image, 100, 195, c.want);
    }
}

TEST(KRWaveDrawTest, SilentLanePaintsNothingButItsPhysicsMoveOn) {
    QImage image = blackImage(200, 100);
    QPainter painter(&image);
    KRLanePhysics physics;
    const KRLanePhysics::Motion motion{.cursorX = 50, .playing = true, .dtScale = 0.5};

    KRWave::draw(painter, QRectF(0, 0, 200, 100), Peaks{}, KRPalette::tracks[1], physics, motion,
                 {});
    EXPECT_TRUE(physics.energy().empty());
    EXPECT_FALSE(physics.prevCursorX());
    EXPECT_FALSE(painter.hasClipping());

    KRWave::draw(painter, QRectF(0, 0, 200, 100), Peaks{{0, 0, 0, 0}, {0, 0, 0, 0}},
                 KRPalette::tracks[1], physics, motion, {});
    painter.end();
    EXPECT_TRUE(isBlack(image));
    EXPECT_EQ(physics.phase(), std::vector<double>(4, 0.125));
    EXPECT_EQ(physics.prevCursorX(), 50.0);
}

TEST(KRWaveDrawTest, PaintsOnlyInsideItsRectAndLeavesTheClipToTheCaller) {
    QImage image = blackImage(200, 400);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    KRLanePhysics physics;
    const QRectF rect(90, 0, 20, 400); // the spike's base is 42 points wide
    KRWave::draw(painter, rect, Peaks{{0.5}, {0.5}}, KRPalette::tracks[2], physics,
                 {.dtScale = 0.5, .reduceMotion = true}, {});
    EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_SourceOver);
    EXPECT_TRUE(painter.hasClipping());
    EXPECT_EQ(painter.clipBoundingRect(), rect);
    painter.end();
    EXPECT_EQ(image.pixel(85, 199) & 0xffffff, 0u);
    EXPECT_EQ(image.pixel(112, 199) & 0xffffff, 0u);
    EXPECT_NE(image.pixel(95, 199) & 0xffffff, 0u);
}

// One lane's spikes drawn frame after frame through the scratch the stage
// keeps, over black; `t` runs at 60 frames a second.
struct SpikeLane {
    SpikeLane() {
        for (int i = 0; i < 60; ++i) {
            peaks.pos.push_back(0.5 + 0.4 * std::sin(0.3 * i));
            peaks.neg.push_back(0.5 + 0.4 * std::cos(0.2 * i));
        }
    }

    // The next frame; with `full`, the spikes are worked out whatever the lane
    // kept about its rest. changes: the spikes are worked out ahead, as the
    // stage does, and this gets where they change the picture.
    QImage frame(bool full = false, std::vector<QRect>* changes = nullptr) {
        QImage image = blackImage(480, 140);
        QPainter painter(&image);
        if (full) scratch.rest.reset();
        KRWave::stepSpikes(physics, rect, peaks, motion);
        if (changes)
            *changes = KRWave::workOutSpikes(QTransform(), rect, peaks, base, physics, motion, look,
                                             scratch);
        KRWave::drawSpikes(painter, rect, peaks, base, physics, motion, look, scratch);
        painter.end();
        look.t += 1.0 / 60;
        return image;
    }

    QRectF rect{0, 10, 480, 120};
    Peaks peaks;
    KRRGB base = KRPalette::tracks[1];
    KRLanePhysics physics;
    KRLanePhysics::Motion motion{.cursorX = 100, .dtScale = 0.5};
    KRWave::Frame look{.t = 1000};
    KRWave::Scratch scratch;
};

// A lane coming to rest, its trail fading, its drag decaying and its spikes
// jittering, looks frame by frame as it does when every frame works its spikes
// out: the frames it lays its picture without doing so are those where the
// picture would have been kept anyway.
TEST(KRWaveDrawTest, ALaneAtRestLooksAsWhenEveryFrameWorksItsSpikesOut) {
    SpikeLane kept;
    SpikeLane full;
    const auto both = [&](auto&& change) {
        change(kept);
        change(full);
    };
    both([](SpikeLane& lane) { lane.motion.playing = true; });
    for (int n = 0; n < 30; ++n) {
        both([n](SpikeLane& lane) { lane.motion.cursorX = 100 + 6.0 * n; });
        ASSERT_EQ(kept.frame(), full.frame(true)) << "playing, frame " << n;
    }
    both([](SpikeLane& lane) { lane.motion.playing = false; });
    for (int n = 0; n < 900; ++n)
        ASSERT_EQ(kept.frame(), full.frame(true)) << "stopped, frame " << n;
    EXPECT_TRUE(kept.physics.resting());
    EXPECT_TRUE(kept.scratch.rest);
}

// A lane at rest, its spikes worked out ahead as the stage does, changes only
// in the tiles that workOutSpikes() names, and each of those changes. The
// jitter moves every spike at its own pace: the tiles come due in frames of
// their own, never the whole lane at once. The bound on the jitter's speed
// alone would make frames due that change nothing.
TEST(KRWaveDrawTest, ALaneAtRestChangesOnlyTheTilesItNamesAFewAtATime) {
    SpikeLane lane;
    for (size_t i = 20; i < 30; ++i)
        lane.peaks.pos[i] = lane.peaks.neg[i] = 0;
    lane.motion.playing = true;
    for (int n = 0; n < 30; ++n) {
        lane.motion.cursorX = 100 + 6.0 * n;
        lane.frame();
    }
    lane.motion.playing = false;
    QImage shown;
    for (int n = 0; n < 900; ++n)
        shown = lane.frame();
    ASSERT_TRUE(lane.physics.resting());
    const size_t tiles = KRKeptTriangles::tilesAcross(lane.rect.width());
    size_t named = 0;
    size_t most = 0;
    for (int n = 0; n < 600; ++n) {
        std::vector<QRect> changes;
        const QImage image = lane.frame(false, &changes);
        named += changes.size();
        most = std::max(most, changes.size());
        QRegion changed;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != shown.pixel(x, y)) changed += QRect(x, y, 1, 1);
        for (const QRect& r : changes)
            EXPECT_TRUE(changed.intersects(r)) << "frame " << n << ": a tile changed nothing";
        QRegion inTiles;
        for (const QRect& r : changes)
            inTiles += r;
        EXPECT_TRUE((changed - inTiles).isEmpty()) << "frame " << n << ": a change not named";
        shown = image;
    }
    EXPECT_GT(named, 0u) << "the jitter moves the spikes";
    EXPECT_LE(most, tiles / 2) << "a frame laid most of the lane";
}

// A lane at rest that lays its kept picture draws its spikes anew once
// anything they are worked out from changes besides the time and the drag:
// its frame is then the one it gets by working every spike out.
TEST(KRWaveDrawTest, ALaneAtRestRedrawsWhatChanged) {
    struct Case {
        const char* what;
        std::function<void(SpikeLane&)> change;
    };
    const Case cases[] = {
        {"new peaks",
         [](SpikeLane& l) {
             std::reverse(l.peaks.pos.begin(), l.peaks.pos.end());
             ++l.look.peaksRevision;
         }},
        {"taller", [](SpikeLane& l) { l.rect.setHeight(130); }},
        {"lower", [](SpikeLane& l) { l.rect.translate(0, 5); }},
        {"colour", [](SpikeLane& l) { l.base = KRPalette::tracks[2]; }},
        {"volume", [](SpikeLane& l) { l.look.volScale = 0.6; }},
        {"clipping", [](SpikeLane& l) { l.look.playGain = 1.5; }},
        {"inactive", [](SpikeLane& l) { l.look.opacityScale = 2; }},
        {"motion reduced", [](SpikeLane& l) { l.motion.reduceMotion = true; }},
        {"the cursor crosses", [](SpikeLane& l) { l.motion.cursorX = 140; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpikeLane lane;
        for (int n = 0; n < 3; ++n)
            lane.frame();
        ASSERT_TRUE(lane.scratch.rest);
        SpikeLane unchanged = lane;
        c.change(lane);
        SpikeLane worked = lane;
        // Worked out from the peaks themselves, nothing kept from them.
        worked.scratch.columnsOf.reset();
        const QImage want = worked.frame(true);
        ASSERT_NE(want, unchanged.frame()) << "the change shows";
        EXPECT_EQ(lane.frame(), want);
    }
}

TEST(KRWaveColourTest, HueRotatesAboutTheGreyAxisWithinRange) {
    struct Case {
        KRRGB colour;
        double angle;
        KRRGB want;
    };
    const Case cases[] = {
        {{255, 0, 0}, 2 * std::numbers::pi / 3, {0, 255, 0}},
        {{77, 141, 230}, 0, {77, 141, 230}},
        {{255, 0, 0}, std::numbers::pi / 3, {170, 170, 0}}, // blue −85 clamped
        {{255, 255, 0}, std::numbers::pi, {85, 85, 255}},   // blue 340 clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle);
        const KRRGB got = KRWave::hueRotate(c.colour, c.angle);
        EXPECT_NEAR(got.r, c.want.r, 1e-9);
        EXPECT_NEAR(got.g, c.want.g, 1e-9);
        EXPECT_NEAR(got.b, c.want.b, 1e-9);
    }
    // Small turns (the wobble's) add up to the large turn they make together.
    const KRRGB muted{120, 130, 150};
    for (const double angle : {0.05, 0.4, 0.75}) {
        SCOPED_TRACE(testing::Message() << "twice " << angle);
        const KRRGB twice = KRWave::hueRotate(KRWave::hueRotate(muted, angle), angle);
        const KRRGB once = KRWave::hueRotate(muted, 2 * angle);
        EXPECT_NEAR(twice.r, once.r, 1e-9);
        EXPECT_NEAR(twice.g, once.g, 1e-9);
        EXPECT_NEAR(twice.b, once.b, 1e-9);
    }
}

TEST(KRWaveColourTest, MeterRunsFromAThirdOfTheBaseToWhite) {
    const KRRGB base = KRPalette::meterIn;
    const KRRGB silent = 0.35 * base;
    const KRRGB white{255, 255, 255};
    struct Case {
        float level;
        KRRGB want;
    };
    const Case cases[] = {
        {0, silent},  {1, white},    {2, white},
        {-1, silent}, {NAN, silent}, {0.5, 0.5 * silent + 0.5 * white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level);
        const QColor got = KRWave::meterColor(base, c.level);
        EXPECT_NEAR(got.redF() * 255, c.want.r, 0.01);
        EXPECT_NEAR(got.greenF() * 255, c.want.g, 0.01);
        EXPECT_NEAR(got.blueF() * 255, c.want.b, 0.01);
        EXPECT_EQ(got.alphaF(), 1.0);
    }
}

} // namespace
} // namespace kr
