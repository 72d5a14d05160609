/*
 * Chooses the pose the gem is painted in and when it repaints, and leaves the drawing to draw().
 * Showing a gem that turns by itself subscribes it to the frame clock; each tick stores the wall
 * time and requests a repaint, and hiding ends both.
 */
#include "Kit/VXDiamond.h"

#include "Kit/ReduceMotion.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace kr {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kBobSeconds = 2.2;

double limited(double value, double low, double high, double rest) {
    // The finite test comes first because std::clamp would let a NaN through.
    return std::isfinite(value) ? std::clamp(value, low, high) : rest;
}

} // namespace

VXDiamond::Pose VXDiamond::Pose::clamped() const {
    const Pose rest;
    return {std::isfinite(spin) ? spin : rest.spin, limited(bob, -1, 1, rest.bob),
            limited(halo, 0, 3, rest.halo), limited(haloSize, 0.5, 1.35, rest.haloSize),
            limited(breath, 0.5, 1.4, rest.breath)};
}

void VXDiamond::Spin::advance(double dt, double rate, double period) {
    // Written as negated comparisons so that a NaN is turned away too.
    if (!(dt > 0) || !std::isfinite(dt) || !std::isfinite(rate) || !(period > 0)) return;
    // The cap keeps a long pause from making the gem jump: with dt 0.5, period 4 and rate 1 it
    // turns 0.1 / 4, a fortieth of a turn.
    const double step = std::min(dt, 0.1) * (kTwoPi / period) * rate;
    phase = std::fmod(phase + step, kTwoPi); // keeps the sign when turning backwards
}

VXDiamond::VXDiamond(const QColor& tint, double period, bool floorShadow, std::optional<Pose> pose,
                     FrameClock& clock, QWidget* parent)
    : QWidget(parent), tint_(tint), period_(period), floorShadow_(floorShadow), pose_(pose),
      clock_(clock) {
}

// Only without a pose, with motion allowed and a period it can turn by.
bool VXDiamond::turnsByItself() const {
    return !pose_ && !reduceMotion() && period_ > 0 && std::isfinite(period_);
}

void VXDiamond::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (turnsByItself() && !ticks_)
        ticks_ = clock_.subscribe([this](const FrameTick& frame) {
            wallSeconds_ = frame.wallSeconds;
            update();
        });
}

void VXDiamond::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ticks_.reset();
    // Forgotten so that the first paint after showing again reads the clock instead of an old
    // tick.
    wallSeconds_.reset();
}

void VXDiamond::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Pose pose;
    bool radialHalo = false;
    if (pose_) {
        // Under reduce motion a given pose gives way to the rest pose but keeps the radial halo.
        if (!reduceMotion()) pose = pose_->clamped();
        radialHalo = true;
    } else if (turnsByItself()) {
        // Every gem of one period shows the same turn at the same moment.
        const double t = wallSeconds_.value_or(clock_.current().wallSeconds);
        const double turns = t / period_;
        // Only the fraction of a turn counts: t = 9 with period 4 is 2.25 turns, so spin is π/2.
        pose.spin = kTwoPi * (turns - std::trunc(turns));
        pose.bob = std::sin(kTwoPi * t / kBobSeconds);
    }
    draw(painter, size(), pose.spin, pose.bob, tint_, floorShadow_, pose.halo, pose.haloSize,
         pose.breath, 0, std::nullopt, radialHalo);
}

} // namespace kr
