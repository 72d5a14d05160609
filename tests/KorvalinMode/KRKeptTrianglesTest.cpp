#include "KorvalinMode/KRKeptTriangles.h"

#include "KorvalinMode/KRAdditiveTriangles.h"
#include "Views/QtTestApp.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace kr {
namespace {

struct Triangle {
    QPointF a, b, c;
    QColor colour;
};

struct Frame {
    std::vector<Triangle> triangles;
    QTransform transform{};
};

// Overlapping spikes on a lane's centre line, as the stage draws them.
Frame spikes(double apexShift = 0) {
    Frame frame;
    for (int i = 0; i < 24; ++i) {
        const double xc = 12 + 8 * i;
        const double side = i % 2 == 0 ? -1 : 1;
        frame.triangles.push_back(
            {{xc - 21, 40},
             {xc + 21, 40},
             {xc + 3 * std::sin(i) + apexShift,
              40 + side * (12 + 20 * std::abs(std::sin(0.4 * i)))},
             QColor::fromHsvF(static_cast<float>(std::fmod(0.07 * i, 1.0)), 0.6f, 0.9f, 0.5f)});
    }
    return frame;
}

// The frame painted onto black at the pixel ratio by add(), which takes the
// painter and the frame.
template <class Add> QImage painted(const Frame& frame, qreal pixelRatio, Add&& add) {
    test::qtApp();
    QImage image(QSize(220, 80) * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setTransform(frame.transform);
    add(painter, frame);
    return image;
}

template <class Triangles> void addAll(Triangles& triangles, QPainter& painter, const Frame& f) {
    triangles.begin(painter, {0, 0, 220, 80});
    for (const Triangle& t : f.triangles)
        triangles.fillPixel(t.a, t.b, t.c, KRAdditiveTriangles::pixel(t.colour, painter.opacity()));
    triangles.paint(painter);
}

QImage rasterised(const Frame& frame, qreal pixelRatio) {
    return painted(frame, pixelRatio, [](QPainter& painter, const Frame& f) {
        KRAdditiveTriangles triangles;
        addAll(triangles, painter, f);
    });
}

// A second frame after the first: the kept picture is laid again while every
// corner stays within a quarter pixel of where it was rasterised and nothing
// else changed; otherwise the frame is rasterised as it is.
TEST(KRKeptTrianglesTest, LaysItsPictureAgainOnlyWhileTheTrianglesStayPut) {
    struct Case {
        const char* what;
        qreal pixelRatio;
        std::function<Frame()> second;
        bool kept;
    };
    const Case cases[] = {
        {"unchanged", 1, [] { return spikes(); }, true},
        {"apexes a tenth of a pixel over", 1, [] { return spikes(0.1); }, true},
        {"apexes half a pixel over", 1, [] { return spikes(0.5); }, false},
        {"a tenth of a point at pixel ratio 2", 2, [] { return spikes(0.1); }, true},
        {"0.15 points at pixel ratio 2: 0.3 pixels", 2, [] { return spikes(0.15); }, false},
        {"one colour changed", 1,
         [] {
             Frame f = spikes();
             f.triangles[5].colour = Qt::red;
             return f;
         },
         false},
        {"one spike fewer", 1,
         [] {
             Frame f = spikes();
             f.triangles.pop_back();
             return f;
         },
         false},
        {"the painter a pixel lower", 1,
         [] {
             Frame f = spikes();
             f.transform = QTransform::fromTranslate(0, 1);
             return f;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KRKeptTriangles kept;
        const auto keptFrame = [&](QPainter& painter, const Frame& f) { addAll(kept, painter, f); };
        painted(spikes(), c.pixelRatio, keptFrame);
        const Frame second = c.second();
        const QImage got = painted(second, c.pixelRatio, keptFrame);
        const QImage want = rasterised(c.kept ? spikes() : second, c.pixelRatio);
        EXPECT_EQ(got, want);
    }
}

// Drift frame by frame adds up: a tenth of a pixel a frame is rasterised anew
// on the third frame, when the apexes are 0.3 pixels from where they were drawn.
TEST(KRKeptTrianglesTest, SmallStepsAddUpToARedraw) {
    KRKeptTriangles kept;
    const auto keptFrame = [&](QPainter& painter, const Frame& f) { addAll(kept, painter, f); };
    painted(spikes(), 1, keptFrame);
    EXPECT_EQ(painted(spikes(0.1), 1, keptFrame), rasterised(spikes(), 1));
    EXPECT_EQ(painted(spikes(0.2), 1, keptFrame), rasterised(spikes(), 1));
    EXPECT_EQ(painted(spikes(0.3), 1, keptFrame), rasterised(spikes(0.3), 1));
    EXPECT_EQ(painted(spikes(0.4), 1, keptFrame), rasterised(spikes(0.3), 1));
}

// The slack is what is left of the tolerance after the frame's drift, all of
// it after a rasterised frame; a caller that knows its triangles stand within
// it lays the picture without handing them over, unless the painter moved.
TEST(KRKeptTrianglesTest, SlackIsTheToleranceLeftAndLayKeptLaysThePictureAsItStands) {
    struct Case {
        const char* what;
        qreal pixelRatio;
        double shift;
        double slack; // in points
    };
    const Case cases[] = {
        {"unchanged", 1, 0, 0.25},
        {"a tenth of a pixel over", 1, 0.1, 0.15},
        {"half a pixel over: rasterised anew", 1, 0.5, 0.25},
        {"a twentieth of a point at pixel ratio 2", 2, 0.05, 0.075},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KRKeptTriangles kept;
        const auto keptFrame = [&](QPainter& painter, const Frame& f) { addAll(kept, painter, f); };
        painted(spikes(), c.pixelRatio, keptFrame);
        const QImage second = painted(spikes(c.shift), c.pixelRatio, keptFrame);
        EXPECT_NEAR(kept.slack(), c.slack, 1e-9);

        bool laid = false;
        const QImage third = painted(Frame{}, c.pixelRatio, [&](QPainter& painter, const Frame&) {
            laid = kept.layKept(painter, {0, 0, 220, 80});
        });
        EXPECT_TRUE(laid);
        EXPECT_EQ(third, second);
    }
    KRKeptTriangles kept;
    const auto keptFrame = [&](QPainter& painter, const Frame& f) { addAll(kept, painter, f); };
    bool laid = true;
    const auto lay = [&](QPainter& painter, const Frame&) {
        laid = kept.layKept(painter, {0, 0, 220, 80});
    };
    EXPECT_TRUE(painted(Frame{}, 1, lay) == painted(Frame{}, 1, [](QPainter&, const Frame&) {}));
    EXPECT_FALSE(laid) << "nothing kept yet";
    painted(spikes(), 1, keptFrame);
    Frame lower;
    lower.transform = QTransform::fromTranslate(0, 1);
    EXPECT_TRUE(painted(lower, 1, lay) == painted(lower, 1, [](QPainter&, const Frame&) {}));
    EXPECT_FALSE(laid) << "the painter a pixel lower";
}

} // namespace
} // namespace kr
