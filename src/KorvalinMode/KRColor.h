#pragma once

#include "KorvalinMode/KRRGB.h"

#include <QColor>
#include <QRgba64>
#include <climits>
#include <cstdint>
#include <vector>

namespace kr {

// A stage colour as sRGB (each component ÷ 255) at an opacity.
inline QColor srgb(KRRGB c, double opacity = 1) {
    return QColor::fromRgbF(static_cast<float>(c.r / 255), static_cast<float>(c.g / 255),
                            static_cast<float>(c.b / 255), static_cast<float>(opacity));
}

// KRAdditiveTriangles::pixel(srgb(c, o), opacity) without building a QColor:
// each component rounded to 16 bits as QColor keeps it, the opacities
// multiplied as QColor's alphaF() and setAlphaF() do, then premultiplied.
// Components 0 … 255, o and opacity 0 … 1.
inline uint32_t srgbPixel(KRRGB c, double o, double opacity) {
    const auto unit16 = [](float v) { return static_cast<quint16>(qRound(v * USHRT_MAX)); };
    const auto component = [&](double v) { return unit16(static_cast<float>(v / 255)); };
    const float kept = unit16(static_cast<float>(o)) / float(USHRT_MAX);
    const auto landing = static_cast<float>(kept * opacity);
    const QRgba64 colour = qRgba64(component(c.r), component(c.g), component(c.b), unit16(landing));
    return qPremultiply(colour).toArgb32();
}

// A per-track list entry, or the fallback past the list's end.
template <class T> T trackEntry(const std::vector<T>& list, int64_t i, T fallback) {
    return i >= 0 && i < static_cast<int64_t>(list.size()) ? T(list[static_cast<size_t>(i)])
                                                           : fallback;
}

} // namespace kr
