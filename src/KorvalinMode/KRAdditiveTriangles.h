#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QTransform>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

class QColor;
class QPainter;
class QRectF;

namespace kr {

// Antialiased triangles added up as the painter's plus blending adds them
// (each channel saturating at full), rasterised here into a scratch picture of
// the device pixels and laid onto the painter in one draw. A lane's hundreds
// of overlapping spikes cost far less this way than filled one by one by the
// painter. An edge pixel takes the exact area the triangle covers; a fully
// covered pixel gets the triangle's colour exactly as the painter would.
// Main thread.
class KRAdditiveTriangles {
public:
    // The picture covers area (in the painter's logical coordinates) and takes
    // the painter's transform and opacity as they are now; what falls outside
    // area is dropped.
    KRAdditiveTriangles(const QPainter& painter, const QRectF& area);
    // A picture to begin() later, kept to draw one frame after another without
    // allocating while the area's size in pixels stays the same.
    KRAdditiveTriangles() = default;

    // Starts an empty picture, as the constructor above does.
    void begin(const QPainter& painter, const QRectF& area);
    // As above, for a painter with this device transform and opacity.
    void begin(const QTransform& toDevice, double opacity, const QRectF& area);

    // Adds the triangle filled with colour. A triangle with a coordinate that
    // is not finite is left out.
    void fill(QPointF a, QPointF b, QPointF c, const QColor& colour);
    // As fill(), with the colour given as pixel(colour, opacity) at the
    // painter's opacity: for callers that computed it already.
    void fillPixel(QPointF a, QPointF b, QPointF c, uint32_t pixel);

    // Clears the picture's columns from … to − 1, in device pixels from its
    // left, and keeps the fills until the next begin() to them; the rest of
    // the picture stays as it is. The painter is as it was at begin(). A
    // caller that knows the columns hold paint only in some rows, first …
    // end − 1, clears only those.
    void beginColumns(int from, int to,
                      std::pair<int, int> rows = {0, std::numeric_limits<int>::max()});
    // The columns from … to − 1 of the picture that the triangle can cover
    // (none when a corner's x is not finite) and its rows first … end − 1.
    struct Reach {
        std::pair<int, int> columns;
        std::pair<int, int> rows;
    };
    Reach reach(QPointF a, QPointF b, QPointF c) const;
    int width() const { return width_; }
    int height() const { return picture_.height(); }
    // The device pixel of the picture's top left.
    QPoint origin() const { return origin_; }

    // Adds the picture to the painter's target with plus blending, within the
    // painter's clip; the painter's state is as it was afterwards. The
    // painter's transform must not have changed since construction. within:
    // the rectangles of the clip, in device pixels, that do not overlap; none
    // for all of it.
    void paint(QPainter& painter, std::span<const QRect> within = {}) const;

    // The colour at the opacity as a fill lays it: premultiplied ARGB.
    static uint32_t pixel(const QColor& colour, double opacity);

private:
    // A sloping side of a triangle, from its upper end down; sign is 1 when
    // the triangle's outline runs down along it, −1 when up.
    struct Edge {
        double topX;
        double topY;
        double bottomY;
        double slope;
        double sign;
    };
    // Cells [first, last] of the row that took area from a piece of an edge.
    struct Touched {
        int first;
        int last;
    };

    // A point in the painter's coordinates in the picture's pixels.
    QPointF toPicture(QPointF p) const;
    bool fillLevel(QPointF apex, double baseY, double left, double right, uint32_t pixel);
    // Rows first … end − 1 hold paint now.
    void markPainted(int first, int end);
    void addEdge(const Edge& edge, int row);
    void addClipped(double topX, double bottomX, double height);
    void addSegment(double topX, double bottomX, double height);
    void touch(int first, int last);
    void sweep(int row, uint32_t pixel);

    QTransform toDevice_;
    bool affine_ = true;
    QPoint origin_;
    double opacity_ = 1;
    // The area's pixels, and a few columns to spare right of them.
    QImage picture_;
    int width_ = 0;
    // The columns fills may paint: from … to − 1.
    int windowFrom_ = 0;
    int windowTo_ = 0;
    // The area method of scanline rasterisers, one row at a time: each edge
    // adds the area it covers within the row to the cells it crosses (and the
    // rest of its height to the cell after), so that the sum over the cells
    // from the left is each pixel's coverage.
    std::vector<float> cells_;
    // At most two pieces per edge: one clipped to the left border.
    std::array<Touched, 6> touched_{};
    size_t touchedCount_ = 0;
    bool painted_ = false;
    // The rows first … end − 1 of the picture that fill() painted.
    int firstRow_ = 0;
    int endRow_ = 0;
};

} // namespace kr
