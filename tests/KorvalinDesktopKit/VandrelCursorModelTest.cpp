/*
 * Drives the pointer model with made-up times and positions and checks its pose, its trail of
 * sparks and the area it asks to have repainted. Each tick takes the position, the time, the
 * context and tint, and a callback that supplies hits; it returns the dirty rectangle, or nothing
 * when the pointer is hidden. Time comes in as a number, so the results do not depend on a real
 * clock. The last tests check how hits are resolved to a context and what draw() paints.
 */
#include "KorvalinDesktopKit/VandrelCursorModel.h"

#include "Views/QtTestApp.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace kr {
namespace {

constexpr double frame = 1.0 / 60;

// Ticks a model with every gate passed, no hits and the given context.
struct Pointer {
    VandrelCursorModel model{0};
    double now = 0;
    bool reduceMotion = false;

    std::optional<QRectF> at(QPointF point,
                             std::optional<VandrelCursorContext> context = std::nullopt,
                             std::optional<QColor> tint = std::nullopt, double step = frame) {
        // Time moves on before the tick, so the first tick comes one step after 0.
        now += step;
        return model.tick({point, point, now, reduceMotion, context, tint},
                          [](auto& hits) { hits.clear(); });
    }
};

TEST(VandrelCursorModel, SparksFollowTravelThreePointsApartEightATickAtMost) {
    Pointer resting;
    for (int i = 0; i < 30; ++i)
        resting.at({50, 50});
    EXPECT_TRUE(resting.model.sparks().empty());

    Pointer slow;
    slow.at({0, 50});
    std::vector<size_t> counts;
    for (int i = 1; i <= 6; ++i) {
        slow.at({2.0 * i, 50});
        counts.push_back(slow.model.sparks().size());
    }
    // The travel is 2, 4, 6, 8, 10 and 12 points, and one spark is due for each full 3 points: the
    // remainder carries over from tick to tick.
    EXPECT_EQ(counts, (std::vector<size_t>{0, 1, 2, 2, 3, 4}));

    Pointer jump;
    jump.at({0, 0});
    jump.at({100, 0});
    const auto& sparks = jump.model.sparks();
    ASSERT_EQ(sparks.size(), 8u);
    for (size_t i = 0; i < sparks.size(); ++i) {
        // 100 points would be due 33 sparks. The 8 allowed are spread over the whole way instead
        // of bunching at its start: 12.5, 25 and so on up to 100.
        EXPECT_NEAR(sparks[i].point.x(), 100.0 * (i + 1) / 8, 1e-9);
        EXPECT_NEAR(sparks[i].seed, i * 2.399963, 1e-9);
    }
    // The rest is taken from all 33 sparks due, not from the 8 spawned: 100 - 33 * 3 = 1.
    EXPECT_NEAR(jump.model.sparkDistance(), 1, 1e-9);
}

TEST(VandrelCursorModel, SparksLiveFiftyFiveHundredthsOfASecondAndAtMostEighty) {
    Pointer p;
    p.at({0, 0});
    p.at({30, 0}); // ten sparks
    // 30 / 3 = 10 sparks are due, and the limit for one tick leaves 8.
    ASSERT_EQ(p.model.sparks().size(), 8u);
    p.at({30, 0}, std::nullopt, std::nullopt, 0.5);
    EXPECT_EQ(p.model.sparks().size(), 8u);
    // The sparks are now 0.5 + 0.06 = 0.56 s old, just past their 0.55 s.
    p.at({30, 0}, std::nullopt, std::nullopt, 0.06);
    EXPECT_TRUE(p.model.sparks().empty());

    Pointer busy;
    busy.at({0, 0});
    for (int i = 1; i <= 12; ++i)
        busy.at({i * 30.0, 0}, std::nullopt, std::nullopt, 0.01);
    // 12 ticks of 8 make 96 sparks within 0.12 s, too soon for any to expire, so the limit of 80
    // is what cuts them. The newest one at 360 is still there, so the oldest are the ones dropped.
    EXPECT_EQ(busy.model.sparks().size(), 80u);
    EXPECT_NEAR(busy.model.sparks().back().point.x(), 360, 1e-9);
}

TEST(VandrelCursorModel, ReduceMotionJumpsToTheTargetAndSpawnsNothing) {
    Pointer p;
    p.reduceMotion = true;
    p.at({10, 10});
    const double yaw = p.model.pyramid().yaw;
    p.at({60, 10});
    EXPECT_TRUE(p.model.sparks().empty());
    EXPECT_EQ(p.model.pyramid().yaw, yaw); // idle: no turn
    p.at({60, 10}, VandrelCursorContext::interactive);
    // A single tick reaches the target exactly; with motion allowed it would ease there over many.
    EXPECT_DOUBLE_EQ(p.model.pyramid().morph, 1);
    EXPECT_NEAR(p.model.pyramid().yaw, std::numbers::pi / 4, 1e-12);
    p.at({60, 10}, VandrelCursorContext::surface, QColor(0, 0, 255));
    EXPECT_DOUBLE_EQ(p.model.pyramid().morph, 0);
    EXPECT_DOUBLE_EQ(p.model.pyramid().surfaceMorph, 1);
    const auto rgb = p.model.pyramid().trackRGB;
    EXPECT_NEAR(rgb[0], 0, 1e-12);
    EXPECT_NEAR(rgb[1], 0, 1e-12);
    EXPECT_NEAR(rgb[2], 1, 1e-12);
}

TEST(VandrelCursorModel, EasingTurningAndTheTrackColour) {
    Pointer p;
    p.at({10, 10});
    const double yaw = p.model.pyramid().yaw;
    p.at({10, 10});
    EXPECT_NEAR(p.model.pyramid().yaw, yaw + 2 * std::numbers::pi * frame / 10,
                1e-12); // a turn in 10 s

    // A long pause counts as a tenth of a second.
    p.at({10, 10}, VandrelCursorContext::interactive, std::nullopt, 5);
    // The 5 s step is cut to 0.1 s, and the exponent 1.2 then means an easing rate of 12 per
    // second: morph reaches about 0.70 instead of practically 1.
    EXPECT_NEAR(p.model.pyramid().morph, 1 - std::exp(-1.2), 1e-12);

    // Leaving a surface keeps its colour; a colour that is not valid is ignored.
    for (int i = 0; i < 200; ++i)
        p.at({10, 10}, VandrelCursorContext::surface, QColor(255, 0, 0));
    p.at({10, 10}, std::nullopt, QColor());
    for (int i = 0; i < 200; ++i)
        p.at({10, 10});
    EXPECT_NEAR(p.model.pyramid().trackRGB[0], 1, 1e-6);
    EXPECT_NEAR(p.model.pyramid().trackRGB[1], 0, 1e-6);
    EXPECT_NEAR(p.model.pyramid().surfaceMorph, 0, 1e-6);
}

// A pointer at rest repaints while its pose eases and its sparks fade, then
// nothing; a move repaints the old picture and the new one, no more.
TEST(VandrelCursorModel, ARestingPointerSettlesAndThenRepaintsNothing) {
    Pointer p;
    p.at({100, 100});
    p.at({130, 100}, VandrelCursorContext::surface, QColor(255, 0, 0)); // sparks
    ASSERT_FALSE(p.model.sparks().empty());
    int settling = 0;
    // An empty rectangle means there is nothing to repaint. The limit of 600 ticks, 10 s of model
    // time, keeps a pose that does not settle from looping forever.
    while (!p.at({130, 100}, VandrelCursorContext::surface, QColor(255, 0, 0))->isEmpty())
        ASSERT_LT(++settling, 600) << "the pose never settled";
    EXPECT_TRUE(p.model.sparks().empty());
    // Compared exactly on purpose: an exponential ease only comes near its target, so the model
    // has to snap to it at the end for the repainting to stop.
    EXPECT_EQ(p.model.pyramid().surfaceMorph, 1);
    EXPECT_EQ(p.model.pyramid().yaw, std::numbers::pi / 4);
    const QRectF painted = p.model.painted();
    for (int i = 0; i < 120; ++i)
        EXPECT_TRUE(p.at({130, 100}, VandrelCursorContext::surface, QColor(255, 0, 0))->isEmpty());
    EXPECT_EQ(p.model.painted(), painted);

    p.reduceMotion = true; // no sparks: the pointer's own pictures only
    const auto moved = p.at({140, 104}, VandrelCursorContext::surface, QColor(255, 0, 0));
    ASSERT_TRUE(moved);
    // The pictures span 82 to 178 by 52 to 148 and 92 to 188 by 56 to 152. Together they reach
    // from (82, 52) to (188, 152), which is 106 by 100.
    EXPECT_EQ(*moved, QRectF(82, 52, 106, 100)); // (130, 100) and (140, 104), 96 wide each
}

TEST(VandrelCursorModel, HidingForgetsTheTrailAndTheNextEntrySpawnsNone) {
    Pointer p;
    p.at({0, 0});
    const auto dirty = p.at({50, 0});
    ASSERT_TRUE(dirty);
    EXPECT_TRUE(dirty->contains(QRectF(-48, -48, 96, 96))); // the previous frame is erased too
    EXPECT_FALSE(p.model.sparks().empty());
    EXPECT_EQ(p.model.restore(), p.model.painted());
    EXPECT_FALSE(p.model.visible());
    EXPECT_TRUE(p.model.sparks().empty());
    // Once hidden there is no picture left on screen to erase.
    EXPECT_TRUE(p.model.restore().isEmpty());
    // The 150 points since the last position do not count as travel: the first tick after hiding
    // only sets a new start.
    p.at({200, 0});
    EXPECT_TRUE(p.model.sparks().empty());
    EXPECT_TRUE(p.model.visible());
}

TEST(VandrelCursorModel,
     EditableTextUnderThePointerHidesItAndHitsAreAskedForAtMostEveryFiftiethMs) {
    VandrelCursorModel model(0);
    int asked = 0;
    const auto text = [&](std::vector<VandrelCursorHit>& hits) {
        ++asked;
        hits = {{QAccessible::EditableText, true, QRectF(0, 0, 100, 100), true}};
    };
    // Editable text wins over the explicit interactive context, and a hidden pointer gives no
    // rectangle.
    EXPECT_FALSE(
        model.tick({{5, 5}, {5, 5}, 1.0, false, VandrelCursorContext::interactive, {}}, text));
    // Only 30 ms have passed, so the earlier hits are used again and still hide the pointer. At
    // 1.06 it is 60 ms, and the callback runs a second time.
    EXPECT_FALSE(model.tick({{5, 5}, {5, 5}, 1.03, false, {}, {}}, text));
    EXPECT_EQ(asked, 1);
    model.tick({{5, 5}, {5, 5}, 1.06, false, {}, {}}, text);
    EXPECT_EQ(asked, 2);
    // Resuming ends the wait: the tick at 1.08 asks again although the last question was 20 ms
    // before.
    model.resume(1.07);
    model.tick({{5, 5}, {5, 5}, 1.08, false, {}, {}}, text);
    EXPECT_EQ(asked, 3);
}

TEST(VandrelCursorHit, ResolveTable) {
    using C = VandrelCursorContext;
    const QRectF inside(0, 0, 100, 100), empty(10, 10, 0, 0), away(200, 200, 10, 10);
    const VandrelCursorHit button{QAccessible::PushButton, false, inside, true};
    const VandrelCursorHit disabledButton{QAccessible::PushButton, false, inside, false};
    const VandrelCursorHit emptyButton{QAccessible::PushButton, false, empty, true};
    const VandrelCursorHit farButton{QAccessible::PushButton, false, away, true};
    const VandrelCursorHit text{QAccessible::EditableText, true, inside, true};
    const VandrelCursorHit grouping{QAccessible::Grouping, false, inside, true};
    struct Case {
        std::vector<VandrelCursorHit> hits;
        std::optional<C> explicitContext;
        C expected;
    };
    // Hits are taken in order and the tested point is (5, 5). A grouping is passed over, but a
    // disabled button ends the search, so the enabled one behind it does not count. Hits whose
    // rectangle is empty or lies elsewhere are ignored. An explicit context beats a button, and
    // editable text beats both.
    const Case cases[] = {
        {{}, std::nullopt, C::idle},
        {{}, C::surface, C::surface},
        {{grouping, button}, std::nullopt, C::interactive},
        {{disabledButton, button}, std::nullopt, C::idle},
        {{emptyButton}, std::nullopt, C::idle},
        {{farButton, grouping}, std::nullopt, C::idle},
        {{text}, C::interactive, C::native},
        {{text, button}, C::surface, C::native},
        {{button}, C::surface, C::surface},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(VandrelCursorHit::resolve(cases[i].hits, {5, 5}, cases[i].explicitContext),
                  cases[i].expected)
            << i;
}

// Gives the smallest box around all pixels above the threshold. It starts as a null rectangle,
// which adds nothing to a union, and stays null when no pixel qualifies.
QRect opaqueBox(const QImage& image, int alphaAbove) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > alphaAbove) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(VandrelCursorModel, DrawsThePyramidAtThePointAndSparksThatShrinkAndFade) {
    test::qtApp();
    VandrelCursorModel model(0);
    QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    model.showAt({150, 100}, {});
    {
        // The block ends the painter before the picture is read.
        QPainter painter(&image);
        model.draw(painter, 0);
    }
    const QRect box = opaqueBox(image, 0);
    // The picture is 96 wide and centred on the point: 150 - 48 = 102 and 100 - 48 = 52.
    EXPECT_TRUE(QRect(102, 52, 96, 96).contains(box))
        << box.x() << "," << box.y() << " " << box.width();
    EXPECT_TRUE(box.contains(150, 110));

    // A spark alone (the pyramid far away), young and old.
    const auto sparkAlpha = [&](double age) {
        VandrelCursorModel sparks(0);
        sparks.showAt({-500, -500}, {{{50, 50}, 0, 0}});
        QImage canvas(100, 100, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        sparks.draw(painter, age);
        painter.end();
        // The sum of alpha falls both when a spark shrinks and when it fades, so one number covers
        // the two.
        int total = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                total += qAlpha(canvas.pixel(x, y));
        return total;
    };
    // 0.6 s is past the lifetime, yet no tick has run to remove the spark, so draw() itself has to
    // leave it out.
    const int young = sparkAlpha(0.0), middle = sparkAlpha(0.3), gone = sparkAlpha(0.6);
    EXPECT_GT(young, middle);
    EXPECT_GT(middle, 0);
    EXPECT_EQ(gone, 0);
}

} // namespace
} // namespace kr
