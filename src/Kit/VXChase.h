#pragma once

#include <cmath>

namespace kr {

// Moves the value toward the target by rate·dt of the way (all of it when that
// is above 1 or not a number; no lower bound).
inline void vxChase(float& value, float target, float rate, float dt) {
    float k = rate * dt;
    if (k > 1 || std::isnan(k)) k = 1;
    value += k * (target - value);
}

} // namespace kr
