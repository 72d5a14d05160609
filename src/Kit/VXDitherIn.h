#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kr::VXDitherIn {

// The reveal's pattern: the order (0…1023) in which each cell of a 32 × 32
// tile switches on, row-major, and how many cells show at steps 0 to 12.
struct Tile {
    std::array<uint16_t, 1024> rank;
    std::array<int, 13> shown;
};

// Built once, on first use, from any thread.
const Tile& tile();

// An arrival reveal that its owner runs through mask() itself.
struct Arrival {
    bool armed = false;
    double start = 0;
    bool operator==(const Arrival&) const = default;
};

// The visible cells at an age (seconds into the reveal; 12 steps of 30 ms)
// over the rectangle, the grid anchored at `anchor` (else the rectangle's
// origin), each row's runs merged into one rectangle, rows in order.
// Nothing: draw the content whole (the reveal is over, or the request is too
// large or far off). An empty list: nothing is visible yet.
// The reveal's step at an age: 0 … 11 while it runs (0 before it starts),
// none once it is over.
std::optional<int> step(double age);

std::optional<std::vector<QRectF>> maskRects(double age, const QRectF& rect,
                                             std::optional<QPointF> anchor, double cell);

std::optional<QPainterPath> mask(double age, const QRectF& rect, std::optional<QPointF> anchor,
                                 double cell);
// The same on whole pixels (an integral grid), for QWidget::setMask.
std::optional<QRegion> maskRegion(double age, const QRect& rect, std::optional<QPoint> anchor,
                                  int cell);

} // namespace kr::VXDitherIn
