#pragma once

#include <QColor>

namespace kr {

// Colours as the views' tables give them: sRGB in 0...1 or a grey level, with
// an opacity.
inline QColor rgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

inline QColor white(double level, double a = 1) {
    return rgb(level, level, level, a);
}

} // namespace kr
