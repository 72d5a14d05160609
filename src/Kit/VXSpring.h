#pragma once

namespace kr {

// A spring stepped by semi-implicit Euler, at most 33 ms per step.
struct VXSpring {
    float v = 0;      // the value
    float vel = 0;    // its velocity
    float target = 0; //
    float omega = 0;  // angular frequency, radians per second
    float zeta = 0;   // damping ratio

    VXSpring(float value, float omega, float zeta);

    void step(float dt);
    // Springs from the given value to 1 with an overshoot.
    void pop(float from);
};

} // namespace kr
