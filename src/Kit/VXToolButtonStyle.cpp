/*
 * Picks text and fill by the first matching state: pressed beats inactive, and negative matters
 * only when active and not pressed.
 */
#include "Kit/VXToolButtonStyle.h"

#include "Theme/VX.h"

namespace kr {

VXToolButtonStyle::Colors VXToolButtonStyle::colors(bool pressed, bool active, bool negative,
                                                    const QColor& tint) {
    if (pressed) return {VX::bg, tint};
    if (!active) return {VX::muted, VX::lift};
    if (negative) return {tint, VX::lift};
    return {VX::bg, VX::withOpacity(tint, 0.85)};
}

} // namespace kr
