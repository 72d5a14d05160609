#include "KorvalinMode/KRKeptTriangles.h"

#include "KorvalinMode/KRAdditiveTriangles.h"
#include "Views/QtTestApp.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace kr {
namespace {

struct KeptTriangle {
    QPointF a, b, c;
    QColor colour;
};

struct Frame {
    std::vector<KeptTriangle> triangles;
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
    for (const KeptTriangle& t : f.triangles)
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

// The spikes with the sixth one opaque and its red at red: its colour as it
// lands moves by exactly the levels red moves.
Frame withRed(int red) {
    Frame frame = spikes();
    frame.triangles[5].colour = QColor(red, 80, 60);
    return frame;
}

// A lit spike's colour creeps a level or so a frame: the kept picture stands
// while it is within three levels of the one rasterised, however many frames
// it took to get there, and is rasterised anew past them.
TEST(KRKeptTrianglesTest, AColourIsRedrawnOnceItStraysMoreThanAFewLevels) {
    KRKeptTriangles kept;
    const auto keptFrame = [&](QPainter& painter, const Frame& f) { addAll(kept, painter, f); };
    painted(withRed(100), 1, keptFrame);
    ASSERT_NE(rasterised(withRed(100), 1), rasterised(withRed(103), 1)) << "three levels show";
    EXPECT_EQ(painted(withRed(101), 1, keptFrame), rasterised(withRed(100), 1));
    EXPECT_EQ(painted(withRed(103), 1, keptFrame), rasterised(withRed(100), 1));
    EXPECT_EQ(painted(withRed(104), 1, keptFrame), rasterised(withRed(104), 1));
    EXPECT_EQ(painted(withRed(101), 1, keptFrame), rasterised(withRed(104), 1));
    EXPECT_EQ(painted(withRed(100), 1, keptFrame), rasterised(withRed(100), 1));
}

QImage columns(const QImage& image, int from, int to) {
    return image.copy(from, 0, to - from, image.height());
}

// While the other spikes drift a tenth of a pixel, one changes colour: the
// columns it covers are rasterised anew and the rest of the picture is laid
// as it was. settle() names those columns, over the rows the spikes in them
// reach, before the picture is painted.
TEST(KRKeptTrianglesTest, AChangeRedrawsOnlyTheColumnsItTouches) {
    constexpr int kTile = KRKeptTriangles::kTileWidth;
    Frame second = spikes(0.1);
    // Its base spans x 87 … 129: the second and third tiles.
    second.triangles[12].colour = Qt::red;
    const QImage before = rasterised(spikes(), 1);
    const QImage after = rasterised(second, 1);
    ASSERT_NE(columns(before, 0, kTile), columns(after, 0, kTile)) << "the drift shows";
    KRKeptTriangles kept;
    const auto keptFrame = [&](QPainter& painter, const Frame& f) { addAll(kept, painter, f); };
    painted(spikes(), 1, keptFrame);
    std::vector<QRect> changes;
    const QImage got = painted(second, 1, [&](QPainter& painter, const Frame& f) {
        kept.begin(painter, {0, 0, 220, 80});
        for (const KeptTriangle& t : f.triangles)
            kept.fillPixel(t.a, t.b, t.c, KRAdditiveTriangles::pixel(t.colour, painter.opacity()));
        changes = kept.settle();
        kept.paint(painter);
    });
    EXPECT_EQ(columns(got, 0, kTile), columns(before, 0, kTile));
    EXPECT_EQ(columns(got, kTile, 3 * kTile), columns(after, kTile, 3 * kTile));
    EXPECT_EQ(columns(got, 3 * kTile, got.width()), columns(before, 3 * kTile, got.width()));
    EXPECT_NEAR(kept.slack(), KRKeptTriangles::kTolerance - 0.1, 1e-9);
    // Both tiles side by side, over the rows the spikes reach: from 40 − 32
    // to 40 + 32 at most.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].left(), kTile);
    EXPECT_EQ(changes[0].right(), 3 * kTile - 1);
    EXPECT_GE(changes[0].top(), 40 - 33);
    EXPECT_LE(changes[0].bottom(), 40 + 33);
    // Every pixel the frame changed lies in one of them.
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            if (got.pixel(x, y) == before.pixel(x, y)) continue;
            ASSERT_TRUE(std::any_of(changes.begin(), changes.end(),
                                    [&](const QRect& r) { return r.contains(x, y); }))
                << x << "," << y;
        }
}

// Frame after frame, some triangles change (colour, place, one more or one
// fewer) while the rest stay exactly where they were: the picture, part laid
// and part rasterised, is the whole frame rasterised. Slanted triangles
// across the columns' borders take the general path.
TEST(KRKeptTrianglesTest, ColumnsRedrawnAmongKeptOnesLookAsTheWholeFrameRasterised) {
    std::mt19937 random(7);
    const auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    for (const qreal pixelRatio : {1.0, 2.0}) {
        SCOPED_TRACE(pixelRatio);
        Frame frame = spikes();
        for (int i = 0; i < 4; ++i)
            frame.triangles.push_back({{50.0 * i + 10, 5},
                                       {50.0 * i + 90, 30},
                                       {50.0 * i + 40, 75},
                                       QColor::fromRgbF(0.2f, 0.5f, 0.9f, 0.4f)});
        KRKeptTriangles kept;
        const auto keptFrame = [&](QPainter& painter, const Frame& f) { addAll(kept, painter, f); };
        for (int n = 0; n < 40; ++n) {
            SCOPED_TRACE(n);
            const auto pick = [&] {
                return static_cast<size_t>(random() % frame.triangles.size());
            };
            switch (n % 4) {
            case 0:
                frame.triangles[pick()].colour =
                    QColor::fromHsvF(static_cast<float>(uniform(0, 1)), 0.8f, 0.9f,
                                     static_cast<float>(uniform(0.2, 1)));
                break;
            case 1:
                frame.triangles[pick()].c += QPointF(uniform(-30, 30), uniform(-5, 5));
                break;
            case 2:
                frame.triangles.erase(frame.triangles.begin() + static_cast<ptrdiff_t>(pick()));
                break;
            default:
                const double x = uniform(-20, 230);
                frame.triangles.insert(
                    frame.triangles.begin() + static_cast<ptrdiff_t>(pick()),
                    {{x - 21, 40}, {x + 21, 40}, {x + uniform(-5, 5), uniform(0, 80)}, Qt::green});
            }
            EXPECT_EQ(painted(frame, pixelRatio, keptFrame), rasterised(frame, pixelRatio));
        }
    }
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
