// The stage model's cursor drive: a self-normalising level, the cursor's
// springs and spin, the gem's placement and its entrance.
#include "Kit/VXDitherIn.h"
#include "KorvalinMode/KRColor.h"
#include "KorvalinMode/KRPalette.h"
#include "KorvalinMode/KRStageLayout.h"
#include "KorvalinMode/KRStageModel.h"
#include "State/LooperState.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kr {

namespace {

constexpr double kGemHeight = 32;
constexpr double kGemScale = 0.335;
// A full bob takes 2.2 units of frame.t: at t = 0.55, a quarter of the way, the sine in
// aimCursor() peaks at 1.
constexpr double kBobPeriod = 2.2;
constexpr double kSpinPeriod = 3.2;
constexpr double kRestSpin = 0.55;
// A change of the cursor's pose or place below this repaints nothing.
constexpr double kStillness = 1e-4;
// Half the play line's width, and more.
constexpr double kLineReach = 1;
// Below this the observed maximum is too quiet to be a reference.
constexpr double kQuietPeak = 0.15;

// Device-pixel rounding, halves away from zero.
double snap(double v, double scale) {
    return scale > 0 ? std::round(v * scale) / scale : v;
}

} // namespace

// The line's rows that either gap leaves open, and one more each way for the
// pixels a line end touches.
QRect KRStageModel::gapBand(const Aim& a, const Aim& b) {
    // Line and tip are taken from a alone, so the caller must first know that both aims share
    // them. The wider gap covers rows that open as well as rows that close: with gaps 14.2 and
    // 14.6 and the tip at y = 100, reach is 15.6 and the rows run from 84 to 116.
    const double reach = std::max(a.placed.lineGap, b.placed.lineGap) + kLineReach;
    const QRect rows =
        QRectF(a.line.x(), a.placed.tip.y() - reach, a.line.width(), 2 * reach).toAlignedRect();
    return a.line.intersected(rows);
}

// Works in tape coordinates; aimCursor() adds the tape's offset later. The gem is first measured
// at the origin with display scale 0, to get the margin that keeps it inside the stage, then
// framed at its real place on the pixel grid.
CursorFeel::Layout KRStageModel::placeCursor(double cursorX, double laneMidY, double stageHeight,
                                             double tapeWidth, double breath, double displayScale) {
    const VXDiamond::Tips& tips = VXDiamond::tips();
    const double tipOffset = VXDiamond::tipOffset();
    const QRectF ref = VXDiamond::frame({0, 0}, kGemHeight, 0);
    const double refSide = std::min(ref.width(), ref.height());
    const double breathC = VXDiamond::Pose{.breath = breath}.clamped().breath;
    // The tip's offset from the point handed to frame(): zero up to rounding.
    const double a = ref.center().y() - 0.06 * refSide + tipOffset * refSide;
    const double k = (tips.top + tips.bot) * kGemScale * 0.5 + 0.05;
    const double m = breathC * refSide * k + 5;

    const double sx = snap(cursorX, displayScale);
    // The inner max lets the top margin win when the stage is too short for both. With m = 15 and
    // a height of 100, a lane middle of 95 gives 85 and one of 5 gives 15; with a height of 20 the
    // result is 15. Without a finite lane middle, half the height is used.
    const double cy = std::isfinite(laneMidY)
                          ? std::min(std::max(m, stageHeight - m), std::max(laneMidY, m))
                          : stageHeight / 2;
    CursorFeel::Layout layout;
    layout.frame = VXDiamond::frame({sx, cy - a}, kGemHeight, displayScale);
    const double side = std::min(layout.frame.width(), layout.frame.height());
    // Rounds half the width, not the centre, so the tip stands a whole number of device pixels
    // from the frame's left edge: a width of 21.5 at scale 2 gives round(21.5) / 2 = 11.
    const double tipX =
        displayScale > 0 ? layout.frame.left() +
                               std::round(layout.frame.width() * displayScale * 0.5) / displayScale
                         : layout.frame.center().x();
    layout.tip = {tipX, layout.frame.center().y() - 0.06 * side + tipOffset * side};
    layout.lineGap = k * breathC * side + 5;
    // The gem's range is wider than the line's by r, so a gem whose centre has just left the tape
    // still shows. For a non-finite x both flags keep the Layout's defaults.
    if (std::isfinite(sx)) {
        const double r = refSide * breathC * kGemScale * 0.8;
        layout.showsLine = sx >= -2 && sx <= tapeWidth + 2;
        layout.showsGem = sx >= -2 - r && sx <= tapeWidth + 2 + r;
    }
    return layout;
}

void KRStageModel::rearmCursor(const LooperState& state) {
    // Acts only on the change from written tape to empty: the next cursor gets its entrance again
    // and the level reference starts over. Staying empty does nothing more, because hadTape is
    // already false.
    if (hadTape && state.syncedMaxWriteEnd <= 0) {
        cursor.arrival.armed = true;
        observedPeak = 0;
    }
    hadTape = state.syncedMaxWriteEnd > 0;
}

// Changes the running peaks and the recording flag, so it must run once per frame, as stepCursor()
// does. A steady level of 0.5 at dtScale 1 pulls the reference from 1 to 0.98 in one frame and
// gives 0.51; as the reference nears 0.5 the result nears 1.
double KRStageModel::normalisedEnergy(const LooperState& state, const Frame& frame) {
    const int64_t c = std::clamp(state.activeTrack.get(), int64_t{0}, frame.tracks - 1);
    const double inPeak = std::max(state.peakInL, state.peakInR);
    const auto& peakL = state.syncedTrackPeakL.get();
    const auto& peakR = state.syncedTrackPeakR.get();
    const bool hasTrackPeak = state.isPlaying && c < static_cast<int64_t>(peakL.size()) &&
                              c < static_cast<int64_t>(peakR.size());
    const double trackPeak =
        hasTrackPeak ? std::max(trackEntry(peakL, c, 0.0f), trackEntry(peakR, c, 0.0f)) : 0.0;
    const double level = std::max(trackPeak, inPeak);

    if (state.isRecording && !wasRecording) observedPeak = 0;
    wasRecording = state.isRecording;
    const double observed = std::max(observedPeak, level);
    const double target = observed >= kQuietPeak ? observed : 1.0;
    relaxedPeak += (target - relaxedPeak) * std::min(frame.dtScale * 0.04, 1.0);
    observedPeak = observed;
    return std::clamp(level / std::max(relaxedPeak, 0.1), 0.0, 1.0);
}

void KRStageModel::stepCursorSprings(const LooperState& state, const Frame& frame, double energy) {
    const double cdt = cursor.last ? frame.t - *cursor.last : 0;
    cursor.last = frame.t;
    const bool reduce = frame.reduceMotion;
    const bool recording = state.isRecording;
    // The root lifts quiet levels: an energy of 0.25 gives 0.5 and so a breath target of 1.175.
    const double root = std::sqrt(energy);
    if (cdt > 0) {
        // A long pause between calls counts as 0.1 at most, so the springs don't leap after it.
        const double step = std::min(cdt, 0.1);
        cursor.breath.step(reduce ? 1.0 : 1 + 0.35 * root, step, 16, 0.7);
        cursor.halo.step(recording && !reduce ? root : 0.0, step, 26, 0.8);
        cursor.rate.step(recording ? 2.0 : 1.0, step, 5, 1.0);
        if (!reduce) cursor.spin.advance(step, cursor.rate.x, kSpinPeriod);
    }
    signalHalo.step(reduce ? 0.0 : root, frame.dt, 18, 0.85);
}

void KRStageModel::stepCursor(const KRStageLayout& layout, const LooperState& state,
                              const Frame& frame, bool arrived) {
    // Order matters: the energy drives the springs, and aimCursor() reads their new values.
    stepCursorSprings(state, frame, normalisedEnergy(state, frame));
    aim_ = aimCursor(layout, state, frame, arrived);
    // Compared with the aim last marked for repaint rather than the previous frame's, so slow
    // drift adds up: at 0.00004 a frame, the third frame is 0.00012 off and repaints.
    const std::optional<Aim>& shown = shownAim_;
    // Springs settle toward their targets without end: a change below this is
    // not a change of any pixel.
    const auto near = [](double a, double b) { return std::abs(a - b) <= kStillness; };
    const auto nearPoint = [&](QPointF a, QPointF b) {
        return near(a.x(), b.x()) && near(a.y(), b.y());
    };
    const auto sameGem = [&](const Aim& a, const Aim& b) {
        const VXDiamond::Pose& p = a.pose;
        const VXDiamond::Pose& q = b.pose;
        return a.gem == b.gem && a.tint == b.tint &&
               nearPoint(a.placed.frame.topLeft(), b.placed.frame.topLeft()) &&
               nearPoint(a.placed.frame.bottomRight(), b.placed.frame.bottomRight()) &&
               near(p.spin, q.spin) && near(p.bob, q.bob) && near(p.halo, q.halo) &&
               near(p.haloSize, q.haloSize) && near(p.breath, q.breath) &&
               VXDitherIn::step(a.age) == VXDitherIn::step(b.age);
    };
    const auto sameLine = [&](const Aim& a, const Aim& b) {
        return a.line == b.line && a.tint == b.tint && nearPoint(a.placed.tip, b.placed.tip);
    };
    const size_t before = due_.size();
    const auto changed = [&](const QRect& area) {
        if (!area.isEmpty()) due_.push_back(area);
    };
    if (shown && !(aim_ && sameGem(*shown, *aim_))) changed(shown->gem);
    if (aim_ && !(shown && sameGem(*shown, *aim_))) changed(aim_->gem);
    if (shown && aim_ && sameLine(*shown, *aim_)) {
        // The gap follows the gem's breath: only its rows change, not the
        // whole line and the lanes under it.
        if (!near(shown->placed.lineGap, aim_->placed.lineGap)) changed(gapBand(*shown, *aim_));
    } else {
        if (shown) changed(shown->line);
        if (aim_) changed(aim_->line);
    }
    // What stands within the stillness keeps the pose it was painted with.
    if (due_.size() != before || !aim_) shownAim_ = aim_;
}

std::optional<KRStageModel::Aim> KRStageModel::aimCursor(const KRStageLayout& layout,
                                                         const LooperState& state,
                                                         const Frame& frame, bool arrived) {
    if (!frame.cursorX) return std::nullopt;
    const double h = cursor.halo.x;
    const double g = signalHalo.x;
    // Each halo value takes the stronger of two sources instead of their sum: with h = 0.5 and g =
    // 1, halo is max(1.8, 2.1) = 2.1.
    VXDiamond::Pose pose{
        .spin = cursor.spin.phase,
        .bob = std::sin(2 * std::numbers::pi * std::fmod(frame.t, kBobPeriod) / kBobPeriod),
        .halo = std::max(1 + 1.6 * h, 1 + 1.1 * g),
        .haloSize = std::max(1 + 0.3 * h, 1 + 0.22 * g),
        .breath = cursor.breath.x};
    if (frame.reduceMotion) {
        pose.spin = kRestSpin;
        pose.bob = 0;
    }

    const int64_t c = std::clamp(state.activeTrack.get(), int64_t{0}, frame.tracks - 1);
    const KRRect lane = laneRect(layout, c, frame.merge);
    const CursorFeel::Layout placed =
        placeCursor(*frame.cursorX, lane.y + lane.height / 2, layout.size.height, layout.tape.width,
                    cursor.breath.x, frame.displayScale);

    // An infinite age means no entrance is running. Otherwise the first aim after arming takes the
    // current time as its start and disarms, so age counts up from 0; under reduced motion or with
    // arrived set, the arming is left for later.
    double age = std::numeric_limits<double>::infinity();
    if (!frame.reduceMotion && !arrived) {
        if (cursor.arrival.armed) cursor.arrival = {.armed = false, .start = frame.t};
        age = frame.t - cursor.arrival.start;
    }
    const QPointF origin(layout.tape.x, 0);
    const bool line = placed.showsLine && !placed.suppressLine;
    // placed stays in tape coordinates, while gem and line are moved to the stage's, to match the
    // due rectangles. Tints repeat every four tracks.
    return Aim{.placed = placed,
               .pose = pose,
               .age = age,
               .tint = srgb(KRPalette::tracks[static_cast<size_t>(c % 4)]),
               .gem = VXDiamond::arrivalRect(placed.frame).translated(origin).toAlignedRect(),
               .line = line ? QRectF(origin.x() + placed.tip.x() - kLineReach, 0, 2 * kLineReach,
                                     layout.size.height)
                                  .toAlignedRect()
                            : QRect()};
}

void KRStageModel::paintCursor(QPainter& painter, const KRStageLayout& layout,
                               const std::vector<QRect>& due) const {
    if (!aim_ || !(meets(due, aim_->gem) || meets(due, aim_->line))) return;
    // Put back by hand: save() and restore() would allocate in every frame.
    const QTransform world = painter.worldTransform();
    // placed is relative to the tape, so the painter moves by the same offset the rectangles got.
    painter.translate(layout.tape.x, 0);
    CursorFeel::draw(painter, aim_->placed, layout.size.height, aim_->tint, aim_->pose, aim_->age,
                     frame_->displayScale);
    painter.setWorldTransform(world);
}

} // namespace kr
