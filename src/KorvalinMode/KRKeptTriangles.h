#pragma once

#include "KorvalinMode/KRAdditiveTriangles.h"

#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

namespace kr {

// KRAdditiveTriangles kept from frame to frame: a frame whose triangles each
// lie within a small distance of those last rasterised, in the same order and
// colours, on the same area and painter, lays the kept picture again instead
// of rasterising. A still lane's spikes drift by a hundredth of a pixel a
// frame; this redraws them once the drift is worth a pixel's fraction.
// Main thread.
class KRKeptTriangles {
public:
    // As KRAdditiveTriangles: an empty picture over area.
    void begin(const QPainter& painter, const QRectF& area);
    // As KRAdditiveTriangles::fillPixel(); the triangle is rasterised in
    // paint() if at all.
    void fillPixel(QPointF a, QPointF b, QPointF c, uint32_t pixel);
    // Rasterises the frame's triangles unless the kept picture stands for them,
    // then lays the picture as KRAdditiveTriangles does.
    void paint(QPainter& painter);
    // Lays the kept picture again for a frame whose caller knows its triangles
    // stand within slack() of those of the last paint(): true unless the
    // painter and area differ from those the picture was rasterised for, or
    // there is none; then nothing is painted.
    bool layKept(QPainter& painter, const QRectF& area);
    // How far every corner may still move from where the last paint() found
    // it, in the painter's logical units, before the kept picture no longer
    // stands for the triangles.
    double slack() const { return slack_; }

    // The raster itself, for a picture of another caller's; the kept one is
    // rasterised anew next time. Lets one picture's room serve both.
    KRAdditiveTriangles& borrow() {
        hasDrawn_ = false;
        return raster_;
    }

    // How far a corner may stray from where it was rasterised, in device
    // pixels. A quarter pixel: the edge pixels it moves change by a quarter of the
    // triangle's colour at most, and a 5-pixel block far less.
    static constexpr double kTolerance = 0.25;

private:
    struct Shape {
        std::array<QPointF, 3> corners;
        // The colour at the painter's opacity as it lands: what is drawn and
        // what decides whether the picture changed.
        uint32_t pixel;
    };
    // What a picture is laid with besides its triangles.
    struct Setting {
        QTransform transform;
        double opacity = 1;
        QRectF area;
        bool operator==(const Setting&) const = default;
    };

    // The largest distance along either axis of a corner from where it was
    // rasterised, none when the kept picture does not stand for the frame.
    std::optional<double> drift() const;

    // kTolerance in the painter's logical units.
    double logicalTolerance_ = 0;
    KRAdditiveTriangles raster_;
    Setting setting_;
    std::vector<Shape> shapes_;
    // What the kept picture was rasterised from; none before the first.
    Setting drawnSetting_;
    std::vector<Shape> drawn_;
    bool hasDrawn_ = false;
    double slack_ = 0;
};

} // namespace kr
