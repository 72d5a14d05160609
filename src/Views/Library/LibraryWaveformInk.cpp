/*
 * Draws a waveform as overlapping triangles, scaled so that the loudest finite bin reaches full
 * height. waveformColumns picks how many columns there are and how many bins lie between them;
 * each column shows the one bin at its start, not a mean.
 */
#include "Views/Library/LibraryWaveformInk.h"

#include "Library/WaveformColumns.h"
#include "Theme/VX.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kr::LibraryWaveformInk {
namespace {

// Keeps the division by the peak away from zero; bins that are all silent stay at level 0.
constexpr float kPeakFloor = 0.0001f;

float peakOf(std::span<const float> bins) {
    float peak = kPeakFloor;
    for (const float bin : bins)
        if (std::isfinite(bin)) peak = std::max(peak, bin);
    return peak;
}

void fill(QPainter& painter, const QPointF (&triangle)[3], const QColor& color, double opacity) {
    painter.setBrush(VX::withOpacity(color, opacity));
    painter.drawPolygon(triangle, 3, Qt::WindingFill);
}

} // namespace

void draw(QPainter& painter, QSizeF size, std::span<const float> bins,
          std::span<const double> light) {
    const double width = size.width();
    const double height = size.height();
    if (bins.empty() || !(width > 0)) return;
    const float peak = peakOf(bins);
    const auto [step, columns] = waveformColumns(static_cast<int64_t>(bins.size()));
    const double w = width / static_cast<double>(columns);
    // A base spans 2.8 columns, so neighbours overlap. With width 200 and 50 columns, w is 4 and
    // the first triangle runs from -3.6 to 7.6 around x = 2.
    const double halfBase = std::max(1.4 * w, 1.5);
    const double middle = 0.5 * height;
    const double amplitude = 0.36 * height;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int64_t i = 0; i < columns; ++i) {
        const float bin = bins[static_cast<size_t>(i * step)];
        const double level = std::isfinite(bin) ? std::clamp(bin / peak, 0.0f, 1.0f) : 0.0;
        const double x = 0.5 * w + static_cast<double>(i) * w;
        const double tip = i % 2 == 0 ? middle - amplitude * level : middle + amplitude * level;
        const QPointF triangle[3] = {{x - halfBase, middle}, {x + halfBase, middle}, {x, tip}};
        // Runs from about 0.25 at level 0 to 0.78 at full level.
        const double alpha = (0.68 * level + 0.32) * 0.78;
        fill(painter, triangle, VX::accentHi, alpha);
        const auto index = static_cast<size_t>(i);
        // light may be shorter than the columns; those past its end get no glow.
        if (index < light.size() && light[index] > 0.001 && level > 0)
            fill(painter, triangle, Qt::white, alpha * 0.9 * light[index]);
    }
    painter.restore();
}

} // namespace kr::LibraryWaveformInk
