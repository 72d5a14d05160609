/*
 * Advances a spring by evaluating the closed-form solution of its motion. Spring::step works in
 * displacement from the target, picks one of three solutions by damping ratio, then adds the
 * target back.
 */
#include "Kit/VXJuice.h"

#include <algorithm>
#include <cmath>

namespace kr::VXJuice {

namespace {

struct State {
    double x, v;
};

// Needs zeta below 1; at 1 wd is zero and the division breaks down.
State underdamped(double d, double v, double dt, double omega, double zeta) {
    const double wd = omega * std::sqrt(1 - zeta * zeta);
    const double a = zeta * omega;
    const double e = std::exp(-a * dt);
    const double c = std::cos(wd * dt);
    const double s = std::sin(wd * dt);
    return {e * (d * c + (v + a * d) / wd * s), e * (v * c - (v * a + omega * omega * d) / wd * s)};
}

// Needs zeta above 1 so that the decay rates r1 and r2 differ; c1 and c2 split d between them.
State overdamped(double d, double v, double dt, double omega, double zeta) {
    const double q = std::sqrt(zeta * zeta - 1);
    const double r1 = -omega * (zeta - q);
    const double r2 = -omega * (zeta + q);
    const double c1 = (v - r2 * d) / (r1 - r2);
    const double c2 = d - c1;
    const double e1 = std::exp(r1 * dt);
    const double e2 = std::exp(r2 * dt);
    return {e1 * c1 + e2 * c2, e1 * r1 * c1 + e2 * r2 * c2};
}

State critical(double d, double v, double dt, double omega) {
    const double e = std::exp(-omega * dt);
    const double w = v + d * omega;
    return {e * (d + w * dt), e * (v - w * omega * dt)};
}

} // namespace

void Spring::step(double target, double dt, double omega, double zeta) {
    if (!(dt > 0) || !(omega > 0) || !std::isfinite(target)) return;
    if (!std::isfinite(x) || !std::isfinite(v)) {
        x = target;
        v = 0;
        return;
    }
    const double d = x - target;
    State next;
    // Close to 1 the other two formulas divide by almost zero, so this band uses the critical one,
    // as does a non-finite zeta.
    if (!std::isfinite(zeta) || (zeta >= 0.9999 && zeta <= 1.0001))
        next = critical(d, v, dt, omega);
    else if (zeta > 1.0001)
        next = overdamped(d, v, dt, omega, zeta);
    else
        next = underdamped(d, v, dt, omega, std::max(zeta, 0.0));
    x = target + next.x;
    v = next.v;
}

} // namespace kr::VXJuice
