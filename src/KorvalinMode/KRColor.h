#pragma once

#include "KorvalinMode/KRRGB.h"

#include <QColor>
#include <cstdint>
#include <vector>

namespace kr {

// A stage colour as sRGB (each component ÷ 255) at an opacity.
inline QColor srgb(KRRGB c, double opacity = 1) {
    return QColor::fromRgbF(static_cast<float>(c.r / 255), static_cast<float>(c.g / 255),
                            static_cast<float>(c.b / 255), static_cast<float>(opacity));
}

// A per-track list entry, or the fallback past the list's end.
template <class T> T trackEntry(const std::vector<T>& list, int64_t i, T fallback) {
    return i >= 0 && i < static_cast<int64_t>(list.size()) ? T(list[static_cast<size_t>(i)])
                                                           : fallback;
}

} // namespace kr
