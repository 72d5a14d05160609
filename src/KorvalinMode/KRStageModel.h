#pragma once

#include "Audio/TrackMergeAnimation.h"
#include "Kit/VXJuice.h"
#include "KorvalinMode/CursorFeel.h"
#include "KorvalinMode/KRLaneLayer.h"
#include "KorvalinMode/KRLanePeaks.h"
#include "KorvalinMode/KRLanePhysics.h"
#include "KorvalinMode/KRPicture.h"
#include "KorvalinMode/KRRect.h"
#include "KorvalinMode/KRView.h"
#include "KorvalinMode/KRWave.h"

#include <QPointF>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

class QPainter;

namespace kr {

class LooperState;
struct KRStageLayout;

// The stage's animation state and frame painter. The stage view keeps one for
// its lifetime and calls render() once per canvas frame; a frame is painted
// from the looper state and the tapes, and only the fields below carry over
// to the next one, with each lane's peaks and the picture of what stands
// still in it, kept while what they are drawn from stays the same. Main
// thread only.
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

    // The readout at the stage's bottom left: "NO AUDIO" while the output
    // does not run, else the round-trip latency once known, else nothing.
    static QString latencyText(const LooperState& state);

    // The frames the tape area shows: the loop while it is on and not empty,
    // else the recorded material, else the whole tape. No free zoom or scroll.
    static KRView viewRange(const LooperState& state);

    // Where the cursor sits for a head at cursorX (points into the tape area)
    // on a lane centred at laneMidY: the tip on the lane's centre, kept clear
    // of the stage's top and bottom by the gem's margin; mid-height for a
    // non-finite centre. breath: the breath spring's position.
    static CursorFeel::Layout placeCursor(double cursorX, double laneMidY, double stageHeight,
                                          double tapeWidth, double breath, double displayScale);

    // Paints one frame. t: seconds since 1 January 2001 UTC, the clock of
    // TrackMergeAnimation::started. arrived: skip the cursor's entrance.
    // floorDb: the waveform floor.
    void render(QPainter& painter, const KRStageLayout& layout, const LooperState& state, double t,
                double displayScale, bool reduceMotion, bool arrived, double floorDb);

    // Kept from frame to frame.
    CursorFeel cursor;
    std::optional<double> lastT;
    // The level reference the cursor's energy is measured against, relaxing
    // toward the loudest level since recording started or the tape was emptied.
    double relaxedPeak = 1.0;
    double observedPeak = 0.0;
    bool wasRecording = false;
    bool hadTape = false;
    std::optional<TrackMergeAnimation> mergeVisual;
    std::optional<double> mergeSettledAt;
    VXJuice::Spring signalHalo;

private:
    // What one frame derives once and every step reads.
    struct Frame {
        double t;
        // Seconds since the previous frame, 0 … 0.1.
        double dt;
        double dtScale;
        KRView view;
        int64_t tracks;
        int64_t columns;
        // Points into the tape area; none when the head is outside the view.
        std::optional<double> cursorX;
        double floorAmp;
        std::optional<MergeLayout> merge;
        bool reduceMotion;
        double displayScale;
    };
    // What a lane keeps from frame to frame besides its physics.
    struct LaneCache {
        KRLanePeaks peaks;
        KRLaneLayer layer;
        KRWave::Scratch scratch;
    };

    // What the latency readout's picture shows.
    struct Readout {
        bool noAudio;
        double latencyMs;
        QPointF anchor;
        double displayScale;
        bool operator==(const Readout&) const = default;
    };

    // Where the empty stage's hint stands.
    struct Hint {
        QPointF anchor;
        double width;
        double displayScale;
        bool operator==(const Hint&) const = default;
    };

    KRLanePhysics& physics(int64_t lane);
    void drawHint(QPainter& painter, QPointF anchor, double width, double displayScale);
    void drawReadout(QPainter& painter, const LooperState& state, QPointF anchor,
                     double displayScale);
    std::optional<MergeLayout> stepMerge(const LooperState& state, double t, bool reduceMotion);
    void drawLane(QPainter& painter, const KRStageLayout& layout, const LooperState& state,
                  const Frame& frame, int64_t i);
    void rearmCursor(const LooperState& state);
    // The cursor's level, springs and spin, then the cursor itself.
    void driveCursor(QPainter& painter, const KRStageLayout& layout, const LooperState& state,
                     const Frame& frame, double displayScale, bool arrived);
    // The energy 0 … 1 of this frame's level against the relaxed reference.
    double normalisedEnergy(const LooperState& state, const Frame& frame);
    void stepCursorSprings(const LooperState& state, const Frame& frame, double energy);
    void drawGround(QPainter& painter, const LooperState& state, const Frame& frame, int64_t i,
                    const KRRect& lane, const KRRect& tape);
    static KRLaneLayer::Key groundKey(const LooperState& state, const Frame& frame, int64_t i,
                                      const KRRect& lane, const KRRect& tape,
                                      const KRWave::Peaks* peaks, const LaneCache& cache);
    static const KRWave::Peaks* readPeaks(const LooperState& state, const Frame& frame, int64_t i,
                                          KRLanePeaks& kept);

    // Per lane index; entries are never removed, so a lane that comes back after
    // the track count shrank finds its old trail.
    std::map<int64_t, KRLanePhysics> lanes_;
    // Per lane index, like the physics.
    std::map<int64_t, LaneCache> laneCaches_;
    std::optional<Readout> readoutOf_;
    QString readoutText_;
    KRPicture readout_;
    std::optional<Hint> hintOf_;
    KRPicture hint_;
};

} // namespace kr
