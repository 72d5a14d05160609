#include "KorvalinMode/KRLanePhysics.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kr {

namespace {

// Values this small are rest.
constexpr double kRest = 0.001;
constexpr double kMaxEnergy = 1.5;
// Frames at 30 per second: dtScale is 30 × the elapsed seconds.
constexpr double kFramesPerSecond = 30;

// A fixed fade time constant between 0.7 and 1.6 per column; the golden angle
// keeps neighbouring columns apart.
double lightTau(int64_t column) {
    return 0.7 + 0.9 * (0.5 + 0.5 * std::sin(2.399963 * static_cast<double>(column) + 0.7));
}

double cutAtRest(double value) {
    return value < kRest ? 0 : value;
}

} // namespace

void KRLanePhysics::fit(int64_t columns) {
    assert(columns >= 0);
    if (std::ssize(energy_) == columns) return;
    const auto n = static_cast<size_t>(columns);
    energy_.assign(n, 0.0);
    light_.assign(n, 0.0);
    phase_.assign(n, 0.0);
    drag_.assign(n, 0.0);
    lightTau_.resize(n);
    for (size_t i = 0; i < n; ++i)
        lightTau_[i] = lightTau(static_cast<int64_t>(i));
    prevCursorX_.reset();
    resting_ = true;
    largestDrag_ = 0;
}

void KRLanePhysics::step(int64_t columns, double laneWidth, const Motion& motion) {
    fit(columns);
    decayLight(motion.dtScale);
    // The trail needs two cursor positions, so it comes before the cursor is kept.
    const bool stirred =
        motion.cursorX && prevCursorX_ && !motion.reduceMotion && leaveTrail(laneWidth, motion);
    prevCursorX_ = motion.cursorX;
    decayAndSway(motion, stirred);
}

void KRLanePhysics::decayLight(double dtScale) {
    // A lane at rest is dark, and fit() leaves it so.
    if (resting_) return;
    const double seconds = std::max(dtScale, 0.0) / kFramesPerSecond;
    // Most columns are dark: they stay so without the fade's cost.
    for (size_t i = 0; i < light_.size(); ++i)
        if (light_[i] != 0) light_[i] = cutAtRest(light_[i] * std::exp(-seconds / lightTau_[i]));
}

bool KRLanePhysics::leaveTrail(double laneWidth, const Motion& motion) {
    const double x = *motion.cursorX;
    const double dx = x - *prevCursorX_;
    // A jump of a quarter lane or more (a seek, a loop wrap) is no movement;
    // NaN fails this too.
    if (!(std::abs(dx) < laneWidth / 4)) return false;

    const bool lights = dx != 0;
    double v = std::abs(dx) / std::max(motion.dtScale, 0.001) * 0.25 * motion.speedMult;
    if (v >= kMaxEnergy) v = kMaxEnergy;
    const bool excites = motion.playing && v > 0.01;
    if (!lights && !excites) return false;

    const double energyTarget = std::min((0.7 * v + 0.3) * motion.speedMult, kMaxEnergy);
    const double dragTarget = static_cast<double>((dx > 0) - (dx < 0)) * (0.5 * v + 0.5);
    const double lo = std::min(*prevCursorX_, x);
    const double hi = std::max(*prevCursorX_, x);
    const double w = laneWidth / static_cast<double>(energy_.size());
    for (size_t i = 0; i < energy_.size(); ++i) {
        const double centre = w * (static_cast<double>(i) + 0.5);
        if (centre < lo || centre > hi) continue;
        if (lights) light_[i] = 1;
        if (excites) {
            energy_[i] += (energyTarget - energy_[i]) * 0.25;
            drag_[i] += (dragTarget - drag_[i]) * 0.25;
        }
    }
    return true;
}

void KRLanePhysics::decayAndSway(const Motion& motion, bool stirred) {
    const double energyKeep = std::pow(0.96, motion.dtScale);
    const double dragKeep = std::pow(0.98, motion.dtScale);
    const double sway = motion.speedMult * 0.25 * motion.dtScale;
    for (size_t i = 0; i < energy_.size(); ++i) {
        energy_[i] = cutAtRest(energy_[i] * energyKeep);
        phase_[i] += sway;
        drag_[i] *= dragKeep;
    }
    // A lane at rest that no trail stirred stays so, every column's drag
    // shrunk by one factor; rounding keeps the largest the largest.
    if (resting_ && !stirred) {
        largestDrag_ *= dragKeep;
        return;
    }
    measureRest();
}

void KRLanePhysics::measureRest() {
    bool resting = true;
    double largestDrag = 0;
    for (size_t i = 0; i < energy_.size(); ++i) {
        resting = resting && energy_[i] == 0 && light_[i] == 0;
        largestDrag = std::max(largestDrag, std::abs(drag_[i]));
    }
    resting_ = resting;
    largestDrag_ = largestDrag;
}

} // namespace kr
