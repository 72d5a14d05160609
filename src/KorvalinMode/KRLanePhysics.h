#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kr {

// The trail the play cursor leaves in one lane: columns it has just crossed
// glow and fade, each at its own pace; while the tape plays, its passage also
// pushes an energy and a lean (drag) into them that die away over the next
// frames, and a per-column phase advances with the tape speed so that
// energised spikes sway. One instance per lane, kept from frame to frame.
// Main thread only.
class KRLanePhysics {
public:
    // What one frame tells the lane about the cursor and the transport.
    struct Motion {
        // Points from the lane's left edge; absent when the head is outside the
        // visible window or there is no tape.
        std::optional<double> cursorX{};
        bool playing = false;
        // 0.5 at half speed, 2 at double speed, else 1.
        double speedMult = 1;
        // 30 × the seconds since the previous frame: 0.5 at 60 frames a second.
        double dtScale = 0;
        bool reduceMotion = false;
    };

    // When the lane does not hold `columns` (≥ 0) columns already, every array
    // becomes that many zeros and the previous cursor is forgotten.
    void fit(int64_t columns);

    // One frame over `columns` (≥ 1) columns across `laneWidth` points. Allocates
    // only when the column count changes.
    void step(int64_t columns, double laneWidth, const Motion& motion);

    // One entry per column. energy: excitation, 0 at rest, at most 1.5.
    const std::vector<double>& energy() const { return energy_; }
    // Glow after the cursor crossed, 1 just after, fading to 0.
    const std::vector<double>& light() const { return light_; }
    // Sway phase in radians; grows without bound.
    const std::vector<double>& phase() const { return phase_; }
    // Signed lean: positive after a rightward sweep.
    const std::vector<double>& drag() const { return drag_; }
    std::optional<double> prevCursorX() const { return prevCursorX_; }
    // Whether every column's energy and light are 0 after the last step. Such
    // a step changed the drag only by decaying every column by one factor.
    bool resting() const { return resting_; }
    // The largest |drag| of a column after the last step.
    double largestDrag() const { return largestDrag_; }

private:
    void decayLight(double dtScale);
    // Whether it lit or excited columns.
    bool leaveTrail(double laneWidth, const Motion& motion);
    void decayAndSway(const Motion& motion, bool stirred);
    void measureRest();

    std::vector<double> energy_;
    std::vector<double> light_;
    std::vector<double> phase_;
    std::vector<double> drag_;
    // Each column's fade time constant, worked out once: a sine per lit
    // column in every frame cost more than the fade itself.
    std::vector<double> lightTau_;
    std::optional<double> prevCursorX_;
    bool resting_ = true;
    double largestDrag_ = 0;
};

} // namespace kr
