#pragma once

#include "KorvalinMode/KRAdditiveTriangles.h"

#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

class QPainter;

namespace kr {

// KRAdditiveTriangles kept from frame to frame, in tiles: columns of
// kTileWidth device pixels. A tile whose triangles each lie within a small
// distance of those last rasterised into it, in the same order and of nearly
// the same colours, on the same area and painter, is laid again instead of
// rasterised. A still lane's spikes drift by a hundredth of a pixel a frame;
// this redraws a tile once the drift in it is worth a pixel's fraction, each
// tile in its own frame. While the transport plays, the spikes the cursor
// lights change colour: only the tiles where that change is worth a few
// levels are rasterised. settle() tells where the picture changes before it
// is painted, so that only that part of a frame need be laid again.
// Main thread.
class KRKeptTriangles {
public:
    // As KRAdditiveTriangles: an empty picture over area.
    void begin(const QPainter& painter, const QRectF& area);
    void begin(const QTransform& toDevice, double opacity, const QRectF& area);
    // As KRAdditiveTriangles::fillPixel(); the triangle is rasterised in
    // paint() if at all.
    void fillPixel(QPointF a, QPointF b, QPointF c, uint32_t pixel);
    // Holds the frame's triangles against the kept picture. Returns the
    // rectangles, in device pixels, where the next paint() changes it: the
    // tiles it rasterises anew, side by side ones together, over the rows
    // their old and new triangles reach. Of the tiles whose triangles only
    // drifted, at most `most` are rasterised, those left farthest behind; the
    // rest wait for a later frame.
    const std::vector<QRect>& settle(size_t most = std::numeric_limits<size_t>::max());
    // Rasterises the tiles settle() found changed (settling first when it was
    // not called, or when the painter is not the one begin() was told of),
    // then lays the picture as KRAdditiveTriangles does, within those
    // rectangles of the clip when given.
    void paint(QPainter& painter, std::span<const QRect> within = {});
    // Lays the kept picture again for a frame whose caller knows its triangles
    // stand within slack() of those of the last paint(): true unless the
    // painter and area differ from those the picture was rasterised for, or
    // there is none; then nothing is painted.
    bool layKept(QPainter& painter, const QRectF& area, std::span<const QRect> within = {});
    // How far every corner may still move from where the last settle() found
    // it, in the painter's logical units, before the kept picture no longer
    // stands for the triangles.
    double slack() const { return slack_; }
    // How many tiles have been rasterised, counted over every frame.
    int64_t tilesRasterised() const { return tilesRasterised_; }
    // The whole tolerance in the painter's logical units: the slack of a
    // picture that stands exactly for the last paint()'s triangles.
    double tolerance() const { return logicalTolerance_; }

    // A tile's width in device pixels: about one and a half spikes' width at
    // a pixel ratio of 1, so that a change redraws little beyond the spikes
    // it touches.
    static constexpr int kTileWidth = 64;
    // How many tiles cover that many device pixels: the last may be narrower.
    static size_t tilesAcross(double deviceWidth) {
        return static_cast<size_t>(std::ceil(deviceWidth / kTileWidth));
    }

    // How far a corner may stray from where it was rasterised, in device
    // pixels. A quarter pixel: the edge pixels it moves change by a quarter of the
    // triangle's colour at most, and a 5-pixel block far less.
    static constexpr double kTolerance = 0.25;
    // How far each channel of a triangle's colour, as it lands, may stray
    // from the one rasterised, in levels of 255. Lit spikes fade and turn
    // in hue by a level or two a frame: at three, a pixel under five of them
    // is off by a few percent at most, far less than an edge moved a quarter
    // pixel, and their tiles wait several frames between redraws.
    static constexpr int kColourTolerance = 3;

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

    // One tile's picture: what it was rasterised from, and how this frame's
    // triangles stand against that.
    struct Tile {
        std::vector<Shape> drawn;
        // This frame's triangles held against drawn so far.
        size_t compared = 0;
        // The largest drift among them, infinite when they changed otherwise.
        double drift = 0;
        // The tile is rasterised anew this frame.
        bool stale = true;
        // The rows first … end − 1 its drawn triangles reach, −1 and −1
        // before it was first rasterised, and those this frame's reach.
        std::pair<int, int> drawnRows{-1, -1};
        std::pair<int, int> rows{0, 0};
    };

    // Takes the painter's transform and opacity and the area for the frame.
    void place(const QTransform& toDevice, double opacity, const QRectF& area);
    // The tiles first … end − 1 that columns from … to − 1 reach.
    static std::pair<size_t, size_t> tilesOf(std::pair<int, int> columns);
    // Marks the tiles this frame's triangles no longer stand for as stale;
    // ranked, measures how far those that only drifted did.
    void compare(bool ranked);
    // Where each stale tile changes the picture.
    void gatherChanges();
    // Of the tiles stale by their drift alone, keeps the `most` that drifted
    // farthest stale.
    void putOff(size_t most);
    // The largest distance along either axis of a corner from where it was
    // rasterised, however far; none when the colour strays or a corner is
    // not a number.
    std::optional<double> drift(const Shape& now, const Shape& then) const;
    // Rasterises the tiles first … end − 1 anew from this frame's triangles.
    void rasterise(size_t first, size_t end);

    // kTolerance in the painter's logical units.
    double logicalTolerance_ = 0;
    KRAdditiveTriangles raster_;
    Setting setting_;
    std::vector<Shape> shapes_;
    // Per shape, the columns from … to − 1 of the picture it can cover.
    std::vector<std::pair<int, int>> columns_;
    std::vector<QRect> changes_;
    std::vector<size_t> staleOrder_;
    // What the kept picture was rasterised from; none before the first.
    Setting drawnSetting_;
    std::vector<Tile> tiles_;
    bool hasDrawn_ = false;
    // settle() has run for this frame's triangles.
    bool settled_ = false;
    double slack_ = 0;
    int64_t tilesRasterised_ = 0;
};

} // namespace kr
