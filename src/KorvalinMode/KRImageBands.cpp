#include "KorvalinMode/KRImageBands.h"

#include <algorithm>

namespace kr {

namespace {

// Below the height at which the painter splits a draw among threads, also
// under a clip of a few rectangles side by side: such a clip turns each row
// into as many spans, and the painter hands 96 spans or more to its threads.
constexpr int kImageBandRows = 16;
// As many rectangles of a clip over a band's rows keep it below that too.
constexpr int kBandSpans = 80;

// The most rectangles within the source that share one of its rows.
int mostSideBySide(const KRImageWithin& within, QRect source) {
    const auto meets = [&](const QRect& r) {
        return source.intersects(r.translated(-within.imageAt));
    };
    int most = 0;
    for (const QRect& r : within.rects) {
        if (!meets(r)) continue;
        const auto beside = std::ranges::count_if(within.rects, [&](const QRect& other) {
            return meets(other) && other.top() <= r.bottom() && r.top() <= other.bottom();
        });
        most = std::max(most, static_cast<int>(beside));
    }
    return most;
}

} // namespace

void drawImageInBands(QPainter& painter, QPointF target, const QImage& image, QRect source) {
    const double ratio = image.devicePixelRatio();
    for (int row = source.top(); row <= source.bottom(); row += kImageBandRows) {
        const int rows = std::min(kImageBandRows, source.bottom() + 1 - row);
        painter.drawImage(target + QPointF(0, (row - source.top()) / ratio), image,
                          QRect(source.left(), row, source.width(), rows));
    }
}

void drawImageInBands(QPainter& painter, QPointF target, const QImage& image, QRect source,
                      const KRImageWithin& within) {
    // Laid whole where few of its clip's rectangles share a row: each draw
    // costs too.
    if (mostSideBySide(within, source) * kImageBandRows <= kBandSpans)
        return drawImageInBands(painter, target, image, source);
    const double ratio = image.devicePixelRatio();
    for (const QRect& r : within.rects) {
        const QRect part = source.intersected(r.translated(-within.imageAt));
        if (part.isEmpty()) continue;
        drawImageInBands(painter, target + QPointF(part.topLeft() - source.topLeft()) / ratio,
                         image, part);
    }
}

} // namespace kr
