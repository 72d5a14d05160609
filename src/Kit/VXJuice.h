#pragma once

namespace kr::VXJuice {

// A damped spring stepped by the exact solution of its motion, so any time
// step lands where many small ones would.
struct Spring {
    double x = 0; // position
    double v = 0; // velocity

    // Moves toward the target over dt seconds with angular frequency omega and
    // damping ratio zeta. A time step or omega that is not above 0, or a target
    // that is not finite, changes nothing; a non-finite state lands on the
    // target at rest.
    void step(double target, double dt, double omega, double zeta);

    bool operator==(const Spring&) const = default;
};

} // namespace kr::VXJuice
