// The stage model's cursor drive: a self-normalising level, the cursor's
// springs and spin, the gem's placement and its entrance.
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
constexpr double kBobPeriod = 2.2;
constexpr double kSpinPeriod = 3.2;
constexpr double kRestSpin = 0.55;
// Below this the observed maximum is too quiet to be a reference.
constexpr double kQuietPeak = 0.15;

// Device-pixel rounding, halves away from zero.
double snap(double v, double scale) {
    return scale > 0 ? std::round(v * scale) / scale : v;
}

} // namespace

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
    const double cy = std::isfinite(laneMidY)
                          ? std::min(std::max(m, stageHeight - m), std::max(laneMidY, m))
                          : stageHeight / 2;
    CursorFeel::Layout layout;
    layout.frame = VXDiamond::frame({sx, cy - a}, kGemHeight, displayScale);
    const double side = std::min(layout.frame.width(), layout.frame.height());
    const double tipX =
        displayScale > 0 ? layout.frame.left() +
                               std::round(layout.frame.width() * displayScale * 0.5) / displayScale
                         : layout.frame.center().x();
    layout.tip = {tipX, layout.frame.center().y() - 0.06 * side + tipOffset * side};
    layout.lineGap = k * breathC * side + 5;
    if (std::isfinite(sx)) {
        const double r = refSide * breathC * kGemScale * 0.8;
        layout.showsLine = sx >= -2 && sx <= tapeWidth + 2;
        layout.showsGem = sx >= -2 - r && sx <= tapeWidth + 2 + r;
    }
    return layout;
}

void KRStageModel::rearmCursor(const LooperState& state) {
    if (hadTape && state.syncedMaxWriteEnd <= 0) {
        cursor.arrival.armed = true;
        observedPeak = 0;
    }
    hadTape = state.syncedMaxWriteEnd > 0;
}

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
    const double root = std::sqrt(energy);
    if (cdt > 0) {
        const double step = std::min(cdt, 0.1);
        cursor.breath.step(reduce ? 1.0 : 1 + 0.35 * root, step, 16, 0.7);
        cursor.halo.step(recording && !reduce ? root : 0.0, step, 26, 0.8);
        cursor.rate.step(recording ? 2.0 : 1.0, step, 5, 1.0);
        if (!reduce) cursor.spin.advance(step, cursor.rate.x, kSpinPeriod);
    }
    signalHalo.step(reduce ? 0.0 : root, frame.dt, 18, 0.85);
}

void KRStageModel::driveCursor(QPainter& painter, const KRStageLayout& layout,
                               const LooperState& state, const Frame& frame, double displayScale,
                               bool arrived) {
    stepCursorSprings(state, frame, normalisedEnergy(state, frame));
    if (!frame.cursorX) return;

    const double h = cursor.halo.x;
    const double g = signalHalo.x;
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
                    cursor.breath.x, displayScale);

    double age = std::numeric_limits<double>::infinity();
    if (!frame.reduceMotion && !arrived) {
        if (cursor.arrival.armed) cursor.arrival = {.armed = false, .start = frame.t};
        age = frame.t - cursor.arrival.start;
    }
    const KRRGB tint = KRPalette::tracks[static_cast<size_t>(c % 4)];
    // Put back by hand: save() and restore() would allocate in every frame.
    const QTransform world = painter.worldTransform();
    painter.translate(layout.tape.x, 0);
    CursorFeel::draw(painter, placed, layout.size.height, srgb(tint), pose, age, displayScale);
    painter.setWorldTransform(world);
}

} // namespace kr
