/*
 * Integrates a damped spring one frame at a time.
 */
#include "Kit/VXSpring.h"

namespace kr {

VXSpring::VXSpring(float value, float omega, float zeta)
    : v(value), vel(0), target(value), omega(omega), zeta(zeta) {
}

void VXSpring::step(float dt) {
    const float h = dt > 0.033f ? 0.033f : dt;
    const float acceleration = -omega * omega * (v - target) - 2 * zeta * omega * vel;
    // Velocity changes first and its new value moves v; the reverse order would be explicit Euler,
    // which adds energy.
    vel += h * acceleration;
    v += h * vel;
}

void VXSpring::pop(float from) {
    v = from;
    vel = 0;
    target = 1;
    omega = 26;
    zeta = 0.5f;
}

} // namespace kr
