#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace kr {

// Fills rect as QPainter::fillRect does, in bands of at most 64 device rows:
// the raster engine hands a translucent fill of more rows to its thread pool,
// which allocates and waits on other threads; a tall, narrow fill gains
// nothing from that. The bands meet on whole device rows when rect's top does.
void fillInBands(QPainter& painter, const QRectF& rect, const QColor& colour);

} // namespace kr
