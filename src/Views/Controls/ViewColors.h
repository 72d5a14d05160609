#pragma once

#include <QColor>

namespace kr::ViewColors {

// Colours from components between 0 and 1, as the views' drawing code gives them.
inline QColor rgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

inline QColor grey(double g, double a = 1) {
    return rgb(g, g, g, a);
}

} // namespace kr::ViewColors
