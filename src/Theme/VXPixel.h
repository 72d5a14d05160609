#pragma once

#include <QColor>
#include <QRgba64>
#include <cstdint>

namespace kr::VX {

// The premultiplied 32-bit pixel that a solid fill of the colour lays at full
// painter opacity: two colours with the same pixel paint the same, so a level
// that moves a colour by less than that repaints nothing.
inline uint32_t pixel(const QColor& color) {
    return qPremultiply(color.rgba64()).toArgb32();
}

} // namespace kr::VX
