#pragma once

#include <QColor>

namespace kr {

// The flat look of kit buttons: text and fill by state, nothing else (no
// inset, rounding, border or hover). Any button may paint with it.
struct VXToolButtonStyle {
    struct Colors {
        QColor foreground;
        QColor background;
        bool operator==(const Colors&) const = default;
    };

    bool active = false;
    QColor tint;
    bool negative = false;

    Colors colors(bool pressed) const { return colors(pressed, active, negative, tint); }
    static Colors colors(bool pressed, bool active, bool negative, const QColor& tint);
};

} // namespace kr
