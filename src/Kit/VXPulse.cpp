/*
 * Lowers a pulse's level linearly with time, stopping at exactly 0.
 */
#include "Kit/VXPulse.h"

namespace kr {

void VXPulse::step(float dt) {
    if (!(t > 0)) return;
    const float fall = decay > 0 ? decay : 0.3f;
    const float next = t - dt / fall;
    t = next >= 0 ? next : 0;
}

} // namespace kr
