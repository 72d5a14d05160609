/*
 * Compares two frames in bands of tiles, shrinks each changed tile to the bounds of its changed
 * pixels, and joins neighbouring ones in a band into one rectangle of the region.
 */
#include "KorvalinMode/KRImageDiff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace kr {

namespace {

// Fine enough that a small change stays small, coarse enough that a frame
// changed all over makes few rectangles.
constexpr int kTile = 32;

// The changed pixels' bounds in one tile, none when it is unchanged.
std::optional<QRect> changedInTile(const QImage& before, const QImage& after, QRect tile) {
    // The bounds start inside out, so the first changed row sets both; a top of −1 means no row
    // differed.
    int left = tile.right() + 1;
    int right = tile.left() - 1;
    int top = -1;
    int bottom = -1;
    const auto width = static_cast<size_t>(tile.width());
    for (int y = tile.top(); y <= tile.bottom(); ++y) {
        const auto* a = reinterpret_cast<const uint32_t*>(before.constScanLine(y)) + tile.left();
        const auto* b = reinterpret_cast<const uint32_t*>(after.constScanLine(y)) + tile.left();
        if (std::memcmp(a, b, width * sizeof(uint32_t)) == 0) continue;
        if (top < 0) top = y;
        bottom = y;
        size_t first = 0;
        // Neither search needs a limit: the rows differ, so some pixel stops it.
        while (a[first] == b[first])
            ++first;
        size_t last = width - 1;
        while (a[last] == b[last])
            --last;
        left = std::min(left, tile.left() + static_cast<int>(first));
        right = std::max(right, tile.left() + static_cast<int>(last));
    }
    if (top < 0) return std::nullopt;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

QRegion changedPixels(const QImage& before, const QImage& after) {
    // Equal formats let one depth check cover both images before their rows are read as 32-bit
    // pixels.
    if (before.size() != after.size() || before.format() != after.format() || after.depth() != 32)
        return QRegion(after.rect());
    QRegion region;
    for (int y = 0; y < after.height(); y += kTile) {
        const int rows = std::min(kTile, after.height() - y);
        std::optional<QRect> run;
        for (int x = 0; x < after.width(); x += kTile) {
            // Clipped at the edges, so no read passes a row's end: at width 100 the last tile is 4
            // wide.
            const QRect tile(x, y, std::min(kTile, after.width() - x), rows);
            const std::optional<QRect> changed = changedInTile(before, after, tile);
            if (changed) run = run ? run->united(*changed) : *changed;
            // An unchanged tile ends the run; so does the right edge, or a run reaching it would
            // be lost.
            if (run && (!changed || tile.right() + 1 >= after.width())) {
                region += *run;
                run.reset();
            }
        }
    }
    return region;
}

} // namespace kr
