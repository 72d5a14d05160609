#include "KorvalinMode/KRImageBands.h"

#include <algorithm>

namespace kr {

namespace {

// Below the height at which the painter splits a draw among threads, also
// under a clip of several rectangles side by side, which the stage's changed
// tiles make: such a clip turns each row into as many spans, and the painter
// hands 96 spans or more to its threads.
constexpr int kImageBandRows = 16;

} // namespace

void drawImageInBands(QPainter& painter, QPointF target, const QImage& image, QRect source) {
    const double ratio = image.devicePixelRatio();
    for (int row = source.top(); row <= source.bottom(); row += kImageBandRows) {
        const int rows = std::min(kImageBandRows, source.bottom() + 1 - row);
        painter.drawImage(target + QPointF(0, (row - source.top()) / ratio), image,
                          QRect(source.left(), row, source.width(), rows));
    }
}

} // namespace kr
