#pragma once

#include "Audio/TrackMergeAnimation.h"
#include "KorvalinMode/KRLanePhysics.h"
#include "KorvalinMode/KRRect.h"
#include "KorvalinMode/KRView.h"

#include <cstdint>
#include <map>
#include <optional>

class QPainter;

namespace kr {

class LooperState;
struct KRStageLayout;

// The stage's animation state and frame painter. The stage view keeps one for
// its lifetime and calls render() once per canvas frame; a frame is painted
// from scratch from the looper state and the tapes, and only the fields below
// carry over to the next one. Main thread only.
class KRStageModel {
public:
    // How the lanes stand while a merge is animated: progress p in 0 … 1 and the
    // merging source lane. Settling: the merge is over and the track count has
    // dropped; a virtual slot at the source shrinks away.
    struct MergeLayout {
        double p = 0;
        int64_t source = 0;
        bool settling = false;
    };

    // Lane i's rectangle in the plain layout, or in the merge layout when given.
    static KRRect laneRect(const KRStageLayout& layout, int64_t i,
                           const std::optional<MergeLayout>& merge);

    // The frames the tape area shows: the loop while it is on and not empty,
    // else the recorded material, else the whole tape. No free zoom or scroll.
    static KRView viewRange(const LooperState& state);

    // Paints one frame. t: seconds since 1 January 2001 UTC, the clock of
    // TrackMergeAnimation::started. arrived: skip the cursor's entrance.
    // floorDb: the waveform floor.
    void render(QPainter& painter, const KRStageLayout& layout, const LooperState& state, double t,
                double displayScale, bool reduceMotion, bool arrived, double floorDb);

    // Kept from frame to frame.
    std::optional<double> lastT;
    std::optional<TrackMergeAnimation> mergeVisual;
    std::optional<double> mergeSettledAt;

private:
    // What one frame derives once and every step reads.
    struct Frame;

    KRLanePhysics& physics(int64_t lane);
    std::optional<MergeLayout> stepMerge(const LooperState& state, double t, bool reduceMotion);
    void drawLane(QPainter& painter, const KRStageLayout& layout, const LooperState& state,
                  const Frame& frame, int64_t i);
    void drawWaveform(QPainter& painter, const LooperState& state, const Frame& frame, int64_t i,
                      const KRRect& tapeRect);

    // Per lane index; entries are never removed, so a lane that comes back after
    // the track count shrank finds its old trail.
    std::map<int64_t, KRLanePhysics> lanes_;
};

} // namespace kr
