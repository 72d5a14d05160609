#pragma once

#include "Audio/TrackMergeAnimation.h"
#include "Kit/VXJuice.h"
#include "KorvalinMode/CursorFeel.h"
#include "KorvalinMode/KRLaneLayer.h"
#include "KorvalinMode/KRLanePeaks.h"
#include "KorvalinMode/KRLanePhysics.h"
#include "KorvalinMode/KRPicture.h"
#include "KorvalinMode/KRRect.h"
#include "KorvalinMode/KRSize.h"
#include "KorvalinMode/KRView.h"
#include "KorvalinMode/KRWave.h"

#include <QColor>
#include <QPointF>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

class QPainter;

namespace kr {

class LooperState;
struct KRStageLayout;

// The stage's animation state and frame painter. The stage view keeps one for
// its lifetime and, once per canvas frame, steps it and paints what the step
// found changed; a frame is worked out from the looper state and the tapes,
// and only the fields below carry over to the next one, with each lane's
// peaks and the picture of what stands still in it, kept while what they are
// drawn from stays the same. Main thread only.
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

    // Works out the frame at t: seconds since 1 January 2001 UTC, the clock of
    // TrackMergeAnimation::started. arrived: skip the cursor's entrance.
    // floorDb: the waveform floor. Returns where it differs from the frame
    // painted before, in the stage's points: everything after a change of size,
    // scale, track count or motion, and while lanes merge.
    const std::vector<QRect>& step(const KRStageLayout& layout, const LooperState& state, double t,
                                   double displayScale, bool reduceMotion, bool arrived,
                                   double floorDb);
    // Paints the frame step() worked out over the stage's background, as far as
    // the painter's clip lets it; what lies outside `due`, rectangles that do
    // not overlap, may be left out.
    void paint(QPainter& painter, const KRStageLayout& layout, const LooperState& state,
               const std::vector<QRect>& due);
    // How many tiles of the lanes' spikes have been rasterised, over every
    // frame and lane.
    int64_t tilesRasterised() const;
    // Steps and paints one whole frame.
    void render(QPainter& painter, const KRStageLayout& layout, const LooperState& state, double t,
                double displayScale, bool reduceMotion, bool arrived, double floorDb);

    // Kept from frame to frame.
    CursorFeel cursor;
    std::optional<double> lastT;
    int64_t steps = 0;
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
        // Counts the steps: lanes at rest take their turns by it.
        int64_t number;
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
    // What a lane keeps from frame to frame besides its physics, and what a
    // step works out for the paint after it.
    struct LaneCache {
        KRLanePeaks peaks;
        KRLaneLayer layer;
        KRWave::Scratch scratch;
        // This frame's: the peaks (none without a waveform), the ground's key,
        // and how the spikes move and look.
        const KRWave::Peaks* frame = nullptr;
        KRLaneLayer::Key ground;
        KRLanePhysics::Motion motion;
        KRWave::Frame look;
        // The ground last painted.
        std::optional<KRLaneLayer::Key> shownGround;
    };

    // What every part of a frame depends on: a change repaints it whole.
    struct Stage {
        KRSize size;
        double displayScale;
        int64_t tracks;
        bool reduceMotion;
        bool merging;
        bool operator==(const Stage&) const = default;
    };

    // The parts of a frame that stand over the lanes, short of the cursor.
    struct Overlays {
        std::array<QColor, 4> meters;
        bool hint;
        bool noAudio;
        double latencyMs;
        bool operator==(const Overlays&) const = default;
    };

    // The cursor of one frame: the gem, its line, and how they are drawn.
    struct Aim {
        CursorFeel::Layout placed;
        VXDiamond::Pose pose;
        double age;
        QColor tint;
        // Where the gem and the line paint, in stage points.
        QRect gem;
        QRect line;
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

    // Whether any of the due rectangles reaches into area.
    static bool meets(const std::vector<QRect>& due, const QRect& area);
    KRLanePhysics& physics(int64_t lane);
    // The lane's peaks, ground and motion for this frame, its physics stepped
    // and its spikes worked out; adds where it differs from the one painted.
    void stepLane(const KRStageLayout& layout, const LooperState& state, const Frame& frame,
                  int64_t i);
    static Overlays overlaysOf(const LooperState& state);
    // Adds where this frame's overlays differ from those shown.
    void stepOverlays(const KRStageLayout& layout, const Overlays& now);
    // The cursor's springs, then its aim; adds where the gem or the line
    // differ from those shown, old and new.
    void stepCursor(const KRStageLayout& layout, const LooperState& state, const Frame& frame,
                    bool arrived);
    // Where a line that stands still changes when only its gap does, a to b.
    static QRect gapBand(const Aim& a, const Aim& b);
    std::optional<Aim> aimCursor(const KRStageLayout& layout, const LooperState& state,
                                 const Frame& frame, bool arrived);
    void paintLane(QPainter& painter, const LooperState& state, const Frame& frame, int64_t i,
                   std::span<const QRect> within);
    void paintCursor(QPainter& painter, const KRStageLayout& layout,
                     const std::vector<QRect>& due) const;
    void drawHint(QPainter& painter, const KRStageLayout& layout, double displayScale);
    void drawReadout(QPainter& painter, const LooperState& state, const KRStageLayout& layout,
                     double displayScale);
    std::optional<MergeLayout> stepMerge(const LooperState& state, double t, bool reduceMotion);
    void rearmCursor(const LooperState& state);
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
    // This frame's, worked out by step() for paint(), and where it differs
    // from the frame painted before. Kept: a frame allocates nothing.
    std::optional<Frame> frame_;
    std::vector<QRect> due_;
    // The due rectangles of the frame being painted in the painter's device
    // pixels: the lanes' pictures are laid only there.
    std::vector<QRect> duePixels_;
    // Those of them that meet the lane being painted.
    std::vector<QRect> laneDuePixels_;
    // The whole stage, for render().
    std::vector<QRect> all_;
    Overlays overlays_;
    std::optional<Aim> aim_;
    // What was painted last.
    std::optional<Stage> shownStage_;
    std::optional<Overlays> shownOverlays_;
    std::optional<Aim> shownAim_;
};

} // namespace kr
