#pragma once

#include <QSizeF>
#include <span>

class QPainter;

namespace kr {

// The library's thumbnail ink: one triangle per column around the middle
// line, alternately up and down, its height the level over the peak; a glow
// level per column lays white over it.
namespace LibraryWaveformInk {

void draw(QPainter& painter, QSizeF size, std::span<const float> bins,
          std::span<const double> light);

} // namespace LibraryWaveformInk

} // namespace kr
