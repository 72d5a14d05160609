#include "KorvalinMode/KRImageBands.h"

#include <algorithm>

namespace kr {

namespace {

// Below the height at which the painter splits a draw among threads.
constexpr int kImageBandRows = 64;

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
