#include "KorvalinMode/KRWave.h"

#include "Audio/TransportState.h"
#include "KorvalinMode/KRAdditiveTriangles.h"
#include "KorvalinMode/KRColor.h"
#include "KorvalinMode/KRPalette.h"
#include "KorvalinMode/KRPerlin.h"

#include <QPainter>
#include <QPointF>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

namespace kr::KRWave {

namespace {

// A column never reads more than 2 × this − 1 frames.
constexpr int64_t kReadsPerColumn = 64;
// Every spike is this wide at its base, far wider than a column, so
// neighbouring spikes overlap and add up.
constexpr double kHalfBase = 21;
constexpr KRRGB kWhite{255, 255, 255};
// How far a spike's apex leans at full drag.
constexpr double kDragReach = kHalfBase * 1.2;
// Below the rounding of a lane's coordinates, above none of it.
constexpr double kHair = 1e-6;
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
// At rest a frame that looks at the spikes rasterises at most one in this
// many of a lane's tiles, and at least this many: the stage lets a lane at
// rest look in one frame of a few.
constexpr size_t kRestTurns = 2;
constexpr size_t kFewestAtRest = 2;

// A column's slow wander along one axis: amplitude × noise of time, each
// column at its own place in the noise.
struct Jitter {
    double amplitude;
    double rate;
    double shift;

    double at(double t, double column) const {
        return amplitude * KRPerlin::noise(rate * t + 0.15 * column + shift);
    }
    // Points a second at most.
    constexpr double speed() const { return amplitude * rate * KRPerlin::kMaxSlope; }
};
constexpr Jitter kJitterX{2, 0.4, 0};
constexpr Jitter kJitterY{1.5, 0.3, 50};
static_assert(kJitterX.speed() >= kJitterY.speed(), "the bound on the apex's travel takes x's");

// --- peaks

// The loop cell a column starts in: 0 unless the loop is on, not empty and
// divided.
int64_t loopCell(const KRView& view, int64_t frame) {
    const int64_t d = view.loopDivisions;
    if (!(view.loopActive && view.loopIn < view.loopOut && d >= 1)) return 0;
    const int64_t cellLength = std::max((view.loopOut - view.loopIn) / d, int64_t{1});
    const int64_t cell = std::min(d - 1, (frame - view.loopIn) / cellLength);
    return std::clamp(cell, int64_t{0}, TransportState::kCellsPerTrack - 1);
}

// A loop cell that plays the other side is read from the other side's tape.
const TapeBuffer* columnTape(const KRLaneSource& source, const KRView& view, int64_t frame) {
    if (source.cellRefSource && source.tapeB) {
        const int64_t r = source.cellRefSource->load(source.trackIndex, loopCell(view, frame));
        if (r >= 0 && r != source.trackSide) return source.tapeB.get();
    }
    return source.tape.get();
}

// Frames the reference window replays: the loop (as far as the tape reaches)
// when there is one, active or not, else the whole tape.
struct Cycle {
    int64_t base;
    int64_t end;
};

Cycle referenceCycle(const KRView& view) {
    if (view.loopIn < view.loopOut) return {view.loopIn, std::min(view.loopOut, view.tapeLength)};
    return {0, view.tapeLength};
}

// The largest positive and negative mono excursions over frames a … hi − 1.
std::pair<float, float> columnPeak(const KRLaneSource& source, const TapeBuffer& tape, Cycle cycle,
                                   int64_t a, int64_t hi) {
    const int64_t k = hi - a;
    const int64_t stride = k < kReadsPerColumn ? 1 : k / kReadsPerColumn;
    const bool replays = source.refOn && source.refLen >= 1;
    const int64_t last = tape.length() - 1;
    float mx = 0;
    float mn = 0;
    for (int64_t s = a; s < hi; s += stride) {
        int64_t frame = s;
        if (replays && cycle.base <= s && s < cycle.end)
            frame = source.refStart + (s - cycle.base) % source.refLen;
        frame = std::clamp(frame, int64_t{0}, last);
        const float value = (tape.sample(2 * frame) + tape.sample(2 * frame + 1)) * 0.5f;
        mx = std::max(mx, value);
        mn = std::max(mn, -value);
    }
    return {mx, mn};
}

double aboveFloor(float peak, double floor) {
    return peak < floor ? 0 : peak;
}

// --- drawLoop

// A 1-point line over the rect's height at px and a flag hanging from its top,
// pointing right (side 1) or left (side −1).
void drawMarker(QPainter& painter, const QRectF& rect, double px, double side,
                const QColor& colour) {
    if (px < rect.left() - 1 || px > rect.right() + 1) return;
    painter.fillRect(QRectF(px, rect.top(), 1, rect.height()), colour);
    const double top = rect.top();
    const QPointF flag[] = {
        {px, top}, {px + 9 * side, top}, {px + 2 * side, top + 8}, {px, top + 8}};
    painter.setBrush(colour);
    painter.drawConvexPolygon(flag, 4);
}

void drawReferenceLines(QPainter& painter, const QRectF& rect, const KRView& view, int64_t refLen,
                        const auto& x) {
    const QColor colour = srgb(KRPalette::refLine, 0.18);
    // Lines left of the view would be skipped one by one; jump over whole
    // periods of them instead.
    int64_t f = view.loopIn + refLen;
    if (f < view.start) f += (view.start - f) / refLen * refLen;
    const int64_t viewEnd = view.start + view.length;
    for (; f < view.loopOut && f <= viewEnd; f += refLen) {
        const double lx = x(f);
        if (lx < rect.left() || lx > rect.right()) continue;
        painter.fillRect(QRectF(lx, rect.top(), 1, rect.height()), colour);
    }
}

// --- draw

double normalisationGain(const std::vector<double>& amp) {
    const double peak = std::min(*std::max_element(amp.begin(), amp.end()), 1.0);
    return peak > 0.001 ? std::min(0.85 / peak, 12.0) : 1;
}

// Transient strength 0 … 1 per column, against an envelope that rises fast
// and falls slowly from left to right.
void onsets(const std::vector<double>& amp, std::vector<double>& onset) {
    onset.resize(amp.size());
    double e = 0.0001;
    for (size_t i = 0; i < amp.size(); ++i) {
        e += (amp[i] - e) * (e < amp[i] ? 0.25 : 0.008);
        e = std::max(e, 0.0001);
        onset[i] = std::clamp(3 * (amp[i] / e - 1), 0.0, 1.0);
    }
}

// Where the columns of one lane sit.
struct Lane {
    QRectF rect;
    double columnWidth;
    double midY;

    double xc(size_t i) const { return rect.left() + columnWidth * (static_cast<double>(i) + 0.5); }
    // Even columns rise with the positive peaks, odd ones hang with the negative.
    static bool rises(size_t i) { return i % 2 == 0; }
    double tipY(size_t i, double length) const { return rises(i) ? midY - length : midY + length; }
};

double spikeLength(double height, double gain, double value) {
    return height * std::pow(std::min(gain * value, 1.0), 0.35) * 0.5;
}

template <class Triangles>
void drawUnderglow(Triangles& triangles, const Lane& lane, const Scratch& columns, KRRGB base,
                   double opacity) {
    const std::vector<double>& amp = columns.amp;
    for (size_t i = 0; i < amp.size(); ++i) {
        if (!(amp[i] > 0)) continue;
        const double a = std::min(amp[i], 1.0);
        const double length = columns.reach[i];
        if (length <= 0.5) continue;
        const double xc = lane.xc(i);
        triangles.fillPixel(
            {xc - kHalfBase, lane.midY}, {xc + kHalfBase, lane.midY}, {xc, lane.tipY(i, length)},
            srgbPixel(((0.5 * a + 0.3) / 3) * base, (0.7 * a + 0.3) * 0.25, opacity));
    }
}

// Fills the scratch's columns for the peaks over a lane of this height. With
// the peaks' revision they are kept while it and the height stand: their
// powers cost as much as the rest of a spike.
void workOutColumns(const Peaks& peaks, double height, std::optional<int64_t> revision,
                    Scratch& scratch) {
    const size_t n = peaks.pos.size();
    const Scratch::ColumnsKey key{revision.value_or(0), height, n};
    if (revision && scratch.columnsOf == key) return;
    scratch.columnsOf = revision ? std::optional(key) : std::nullopt;
    std::vector<double>& amp = scratch.amp;
    amp.resize(n);
    for (size_t i = 0; i < n; ++i)
        amp[i] = std::max(peaks.pos[i], peaks.neg[i]);
    const double gain = normalisationGain(amp);
    onsets(amp, scratch.onset);
    scratch.reach.resize(n);
    for (size_t i = 0; i < n; ++i)
        scratch.reach[i] = spikeLength(height, gain, Lane::rises(i) ? peaks.pos[i] : peaks.neg[i]);
}

// What the spikes of one frame are drawn with, the physics stepped already.
struct SpikeFrame {
    const KRLanePhysics* physics;
    bool reduceMotion;
    Frame frame;
};

// The spike's colour: the clip colour when the column clips; else the lane
// colour brightened with level and energy, lifted toward white by the glow
// and, while energised, wobbling in hue.
KRRGB spikeColour(double amp, double a, double en, double li, size_t i, KRRGB base,
                  const Frame& frame) {
    if (amp * frame.playGain > 1) return KRPalette::clip;
    const double level = std::min(0.5 + 0.5 * a + 0.3 * en, 1.0);
    KRRGB c = level * ((1 - a / 2) * base + (a / 2) * kWhite);
    c = (1 - 0.75 * li) * c + (0.75 * li) * kWhite;
    if (en > 0.01)
        c = hueRotate(c, en * KRPerlin::noise(1.5 * frame.t + 0.3 * static_cast<double>(i)) * 0.48);
    return c;
}

// The sine and cosine of x. The spikes' hue wobbles by less than 0.8
// radians, where a short series is exact to within 1e-11 and costs a fraction
// of the library's pair.
std::pair<double, double> sinCos(double x) {
    constexpr double kSeriesReach = 0.8;
    if (!(std::abs(x) <= kSeriesReach)) return {std::sin(x), std::cos(x)};
    const double x2 = x * x;
    const double sine =
        x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72 * (1 - x2 / 110)))));
    const double cosine =
        1 - x2 / 2 * (1 - x2 / 12 * (1 - x2 / 30 * (1 - x2 / 56 * (1 - x2 / 90 * (1 - x2 / 132)))));
    return {sine, cosine};
}

// The sway's sine of a phase. The columns of a lane sway in step, so one
// sine serves them all: it is worked out again only for another phase.
class SwaySine {
public:
    double at(double phase) {
        if (phase != phase_) {
            phase_ = phase;
            sine_ = std::sin(phase * 10 * 0.1);
        }
        return sine_;
    }

private:
    double phase_ = std::numeric_limits<double>::quiet_NaN();
    double sine_ = 0;
};

// The length of column i's spike, 0 when there is none to draw.
double drawnLength(const Scratch& columns, const Peaks& peaks, size_t i, const Frame& frame) {
    if (!(columns.amp[i] > 0)) return 0;
    const double o = columns.onset[i];
    const double p = Lane::rises(i) ? peaks.pos[i] : peaks.neg[i];
    const double q = Lane::rises(i) ? peaks.neg[i] : peaks.pos[i];
    const double brightness = std::min(0.35 + 0.65 * o + (q < p ? 0.15 * o : 0), 1.0);
    const double length = columns.reach[i] * brightness * frame.volScale;
    return length > 0.5 ? length : 0;
}

// How far the drag and the jitter move column i's apex, along x and y: all
// that moves a spike at rest.
QPointF wander(const KRLanePhysics& physics, double t, size_t i) {
    const double ti = static_cast<double>(i);
    return {physics.drag()[i] * kDragReach + kJitterX.at(t, ti), kJitterY.at(t, ti)};
}

template <class Triangles>
void drawSpikes(Triangles& triangles, const Lane& lane, const Peaks& peaks, const Scratch& columns,
                KRRGB base, const SpikeFrame& spikes, double painterOpacity) {
    const std::vector<double>& amp = columns.amp;
    const KRLanePhysics& physics = *spikes.physics;
    const bool reduceMotion = spikes.reduceMotion;
    const Frame& frame = spikes.frame;
    const double height = lane.rect.height();
    SwaySine swaySine;
    for (size_t i = 0; i < amp.size(); ++i) {
        const double length = drawnLength(columns, peaks, i, frame);
        if (!(length > 0)) continue;
        const double a = std::min(amp[i], 1.0);
        const double o = columns.onset[i];

        const double en = reduceMotion ? 0 : physics.energy()[i];
        const double li = reduceMotion ? 0 : physics.light()[i];
        const QPointF moved = reduceMotion ? QPointF() : wander(physics, frame.t, i);
        // The sway only moves energised spikes.
        const double sway = en != 0 ? swaySine.at(physics.phase()[i]) : 0;

        const double o0 = std::min((0.6 * a + 0.4) * (96.0 / 255) * frame.opacityScale, 1.0);
        const double opacity = o0 + (0.95 - o0) * li;
        const double xc = lane.xc(i);
        const double apexX = xc + moved.x() - kHalfBase * 0.6 * o + en * sway * kHalfBase * 0.4;
        const double give = moved.y() + (height / 2) * en * sway * 0.06;
        const double apexY = lane.tipY(i, length - give);
        triangles.fillPixel(
            {xc - kHalfBase, lane.midY}, {xc + kHalfBase, lane.midY}, {apexX, apexY},
            srgbPixel(spikeColour(amp[i], a, en, li, i, base, frame), opacity, painterOpacity));
    }
}

void stepPhysics(KRLanePhysics& physics, const QRectF& rect, const Peaks& peaks,
                 const KRLanePhysics::Motion& motion) {
    physics.step(static_cast<int64_t>(peaks.pos.size()), rect.width(), motion);
}

// Paints the spikes when `spikes` is given, and the underglow beneath them
// when asked, through triangles (KRAdditiveTriangles or KRKeptTriangles).
// Nothing happens for empty peaks.
template <class Triangles>
void paintPasses(QPainter& painter, const QRectF& rect, const Peaks& peaks, KRRGB base,
                 const std::optional<SpikeFrame>& spikes, bool underglow, Scratch& scratch,
                 Triangles& triangles, std::span<const QRect> within = {}) {
    assert(peaks.neg.size() >= peaks.pos.size());
    if (peaks.pos.empty()) return;
    // The spikes' columns are kept while their peaks stand; the underglow,
    // drawn only when the lane's ground changes, works them out anew.
    workOutColumns(peaks, rect.height(),
                   spikes && !underglow ? std::optional(spikes->frame.peaksRevision) : std::nullopt,
                   scratch);
    const Lane lane{rect, rect.width() / static_cast<double>(peaks.pos.size()), rect.center().y()};
    // The passes add up (plus blending), all in one draw.
    triangles.begin(painter, rect);
    const double opacity = painter.opacity();
    if (underglow) drawUnderglow(triangles, lane, scratch, base, opacity);
    if (spikes) drawSpikes(triangles, lane, peaks, scratch, base, *spikes, opacity);
    triangles.paint(painter, within);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

RestKey restKey(const QRectF& rect, KRRGB base, const Frame& frame, bool reduceMotion) {
    RestKey key{.rect = {rect.x(), rect.y(), rect.width(), rect.height()},
                .base = base,
                .look = frame,
                .reduceMotion = reduceMotion};
    key.look.t = 0;
    return key;
}

// Whether every spike's apex stands within the slack, along both axes, of
// where the exact rest the scratch keeps found it.
bool apexesStand(const Scratch& scratch, const KRLanePhysics& physics, double t) {
    const double reach = scratch.rest->slack - kHair;
    for (size_t i = 0; i < scratch.restWander.size(); ++i) {
        const QPointF then = scratch.restWander[i];
        if (std::isnan(then.x())) continue;
        const QPointF now = wander(physics, t, i);
        if (!(std::abs(now.x() - then.x()) <= reach && std::abs(now.y() - then.y()) <= reach))
            return false;
    }
    return true;
}

// Whether the kept picture stands for the spikes at t. A spike at rest moves
// only with the jitter, at its bounded speed, and the drag, which decays in
// every column by the same factor; without motion it does not move at all.
// Once the bound no longer answers, an exact rest holds each apex against
// where it was: most columns drift well below the bound's speed, and the
// picture stands until one has moved as far as the slack.
bool standsStill(const Scratch& scratch, const RestKey& key, const KRLanePhysics& physics,
                 double t) {
    const std::optional<Rest>& rest = scratch.rest;
    if (!rest || rest->key != key) return false;
    if (key.reduceMotion) return true;
    if (!physics.resting()) return false;
    const double travel = kDragReach * std::abs(rest->largestDrag - physics.largestDrag()) +
                          kJitterX.speed() * std::abs(t - rest->t);
    if (travel <= rest->slack - kHair) return true;
    return rest->exact && physics.drag().size() == scratch.restWander.size() &&
           apexesStand(scratch, physics, t);
}

// Keeps how far each spike's apex has wandered in the frame, for an exact
// rest; not a number for a column without one, whose jitter moves nothing.
void keepWander(Scratch& scratch, const Peaks& peaks, const KRLanePhysics& physics,
                const Frame& frame) {
    const size_t n = physics.drag().size();
    scratch.restWander.resize(n);
    for (size_t i = 0; i < n; ++i)
        scratch.restWander[i] = drawnLength(scratch, peaks, i, frame) > 0
                                    ? wander(physics, frame.t, i)
                                    : QPointF(kNone, kNone);
}

// What lets the frames after this one lay the kept picture without working
// the spikes out: at rest, or with reduced motion, where only the jitter and
// the drag could move them.
void keepRest(Scratch& scratch, const RestKey& key, const Peaks& peaks,
              const KRLanePhysics& physics, const KRLanePhysics::Motion& motion,
              const Frame& frame) {
    scratch.rest.reset();
    if (!motion.reduceMotion && !physics.resting()) return;
    const double slack = scratch.triangles.slack();
    const bool exact = !motion.reduceMotion && slack == scratch.triangles.tolerance();
    scratch.rest = Rest{key, frame.t, physics.largestDrag(), slack, exact};
    if (exact) keepWander(scratch, peaks, physics, frame);
}

} // namespace

Peaks peaks(const KRLaneSource& source, const KRView& view, int64_t columns, double floor) {
    assert(columns >= 0);
    const auto n = static_cast<size_t>(columns);
    Peaks result{std::vector<double>(n), std::vector<double>(n)};
    if (columns == 0 || view.length < 1) return result;
    const ColumnReader reader(source, view, columns);
    for (size_t c = 0; c < n; ++c)
        reader.read(result, c, floor);
    return result;
}

ColumnReader::ColumnReader(const KRLaneSource& source, const KRView& view, int64_t columns)
    : source_(source), view_(view),
      framesPerColumn_(static_cast<double>(view.length) / static_cast<double>(columns)) {
}

ColumnReader::Span ColumnReader::span(size_t c) const {
    const int64_t a = view_.start + static_cast<int64_t>(framesPerColumn_ * static_cast<double>(c));
    const int64_t b =
        view_.start + static_cast<int64_t>(framesPerColumn_ * static_cast<double>(c + 1));
    // Every column covers at least one frame.
    return {a, std::max(std::min(view_.start + view_.length, b), a + 1)};
}

void ColumnReader::read(Peaks& peaks, size_t c, double floor) const {
    const auto [a, hi] = span(c);
    const TapeBuffer* tape = columnTape(source_, view_, a);
    // A tape without frames reads as silence.
    if (!tape || tape->length() < 1) {
        peaks.pos[c] = 0;
        peaks.neg[c] = 0;
        return;
    }
    const auto [mx, mn] = columnPeak(source_, *tape, referenceCycle(view_), a, hi);
    peaks.pos[c] = aboveFloor(mx, floor);
    peaks.neg[c] = aboveFloor(mn, floor);
}

// The frames a column reads lie in its span, where the reference window does
// not replay, and else in the part of the window its cycle frames map to.
bool ColumnReader::reads(size_t c, const TapeBuffer* tape, TapeBuffer::FrameRange written) const {
    if (written.empty() || !tape || tape->length() < 1) return false;
    const auto [a, hi] = span(c);
    if (columnTape(source_, view_, a) != tape) return false;
    const int64_t last = tape->length() - 1;
    // Frames x0 … x1 − 1, clamped to the tape as the reader clamps them.
    const auto hits = [&](int64_t x0, int64_t x1) {
        if (x0 >= x1) return false;
        const int64_t first = std::clamp(x0, int64_t{0}, last);
        const int64_t end = std::clamp(x1 - 1, int64_t{0}, last) + 1;
        return first < written.end && written.first < end;
    };
    const Cycle cycle = referenceCycle(view_);
    const int64_t c0 = std::max(a, cycle.base);
    const int64_t c1 = std::min(hi, cycle.end);
    if (!(source_.refOn && source_.refLen >= 1) || c0 >= c1) return hits(a, hi);
    if (hits(a, c0) || hits(c1, hi)) return true;
    const int64_t start = source_.refStart;
    const int64_t len = source_.refLen;
    const int64_t count = c1 - c0;
    const int64_t offset = (c0 - cycle.base) % len;
    if (count >= len) return hits(start, start + len);
    if (offset + count <= len) return hits(start + offset, start + offset + count);
    return hits(start + offset, start + len) || hits(start, start + offset + count - len);
}

void drawLoop(QPainter& painter, const QRectF& rect, const KRView& view, bool refOn,
              int64_t refLen) {
    const bool valid = view.loopIn < view.loopOut;
    if (view.length < 1 || (!valid && view.loopIn < 1)) return;
    const auto x = [&](int64_t f) {
        return rect.left() + static_cast<double>(f - view.start) /
                                 static_cast<double>(view.length) * rect.width();
    };
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    if (valid && view.loopActive) {
        const double x0 = std::max(rect.left(), x(view.loopIn));
        const double x1 = std::min(rect.right(), x(view.loopOut));
        if (x0 < x1)
            painter.fillRect(QRectF(x0, rect.top(), x1 - x0, rect.height()),
                             srgb(KRPalette::loopWash, 0.08));
    }
    if (refOn && refLen >= 1 && valid) drawReferenceLines(painter, rect, view, refLen, x);

    const QColor inColour =
        view.loopActive ? srgb(KRPalette::loopIn, 1) : srgb(KRPalette::loopDim, 0.6);
    const QColor outColour =
        view.loopActive ? srgb(KRPalette::loopOut, 1) : srgb(KRPalette::loopDim, 0.6);
    if (view.loopActive || view.loopIn >= 1) drawMarker(painter, rect, x(view.loopIn), 1, inColour);
    if (valid) drawMarker(painter, rect, x(view.loopOut) - 1, -1, outColour);
}

void draw(QPainter& painter, const QRectF& rect, const Peaks& peaks, KRRGB base,
          KRLanePhysics& physics, const KRLanePhysics::Motion& motion, const Frame& frame) {
    if (peaks.pos.empty()) return;
    painter.setClipRect(rect, Qt::IntersectClip);
    stepPhysics(physics, rect, peaks, motion);
    Scratch scratch;
    paintPasses(painter, rect, peaks, base, SpikeFrame{&physics, motion.reduceMotion, frame}, true,
                scratch, scratch.underglow);
}

void drawUnderglow(QPainter& painter, const QRectF& rect, const Peaks& peaks, KRRGB base,
                   Scratch& scratch) {
    paintPasses(painter, rect, peaks, base, std::nullopt, true, scratch, scratch.underglow);
}

void stepSpikes(KRLanePhysics& physics, const QRectF& rect, const Peaks& peaks,
                const KRLanePhysics::Motion& motion) {
    if (!peaks.pos.empty()) stepPhysics(physics, rect, peaks, motion);
}

void drawSpikes(QPainter& painter, const QRectF& rect, const Peaks& peaks, KRRGB base,
                const KRLanePhysics& physics, const KRLanePhysics::Motion& motion,
                const Frame& frame, Scratch& scratch, std::span<const QRect> within) {
    if (peaks.pos.empty()) return;
    const Scratch::Planned planned = std::exchange(scratch.planned, Scratch::Planned::nothing);
    if (planned == Scratch::Planned::workedOut) {
        scratch.triangles.paint(painter, within);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    const RestKey key = restKey(rect, base, frame, motion.reduceMotion);
    if ((planned == Scratch::Planned::keptPicture || standsStill(scratch, key, physics, frame.t)) &&
        scratch.triangles.layKept(painter, rect, within)) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    paintPasses(painter, rect, peaks, base, SpikeFrame{&physics, motion.reduceMotion, frame}, false,
                scratch, scratch.triangles, within);
    keepRest(scratch, key, peaks, physics, motion, frame);
}

const std::vector<QRect>& workOutSpikes(const QTransform& toDevice, const QRectF& rect,
                                        const Peaks& peaks, KRRGB base,
                                        const KRLanePhysics& physics,
                                        const KRLanePhysics::Motion& motion, const Frame& frame,
                                        Scratch& scratch, bool mayWait) {
    static const std::vector<QRect> unchanged;
    scratch.planned = Scratch::Planned::nothing;
    if (peaks.pos.empty()) return unchanged;
    const RestKey key = restKey(rect, base, frame, motion.reduceMotion);
    const bool waits = mayWait && scratch.rest && scratch.rest->key == key && physics.resting();
    if (waits || standsStill(scratch, key, physics, frame.t)) {
        scratch.planned = Scratch::Planned::keptPicture;
        return unchanged;
    }
    workOutColumns(peaks, rect.height(), frame.peaksRevision, scratch);
    const Lane lane{rect, rect.width() / static_cast<double>(peaks.pos.size()), rect.center().y()};
    scratch.triangles.begin(toDevice, 1, rect);
    drawSpikes(scratch.triangles, lane, peaks, scratch, base,
               SpikeFrame{&physics, motion.reduceMotion, frame}, 1);
    // At rest the tiles take turns: their spikes drift at much the same pace
    // and would all come due in the same frames.
    const double scale = std::sqrt(std::abs(toDevice.determinant()));
    const size_t tiles = KRKeptTriangles::tilesAcross(rect.width() * scale);
    const std::vector<QRect>& changes = scratch.triangles.settle(
        physics.resting() && !motion.reduceMotion ? std::max(tiles / kRestTurns, kFewestAtRest)
                                                  : std::numeric_limits<size_t>::max());
    keepRest(scratch, key, peaks, physics, motion, frame);
    scratch.planned = Scratch::Planned::workedOut;
    return changes;
}

KRRGB hueRotate(KRRGB c, double angle) {
    const double k = 1 / std::numbers::sqrt3;
    const auto [sn, cs] = sinCos(angle);
    const double m = (c.r + c.g + c.b) / 3 * (1 - cs);
    const auto clamp = [](double v) { return std::clamp(v, 0.0, 255.0); };
    return {clamp(c.r * cs + k * (c.b - c.g) * sn + m), clamp(c.g * cs + k * (c.r - c.b) * sn + m),
            clamp(c.b * cs + k * (c.g - c.r) * sn + m)};
}

QColor meterColor(KRRGB base, float level) {
    const double l = level > 0 ? std::min(static_cast<double>(level), 1.0) : 0;
    const auto towardWhite = [l](double component) {
        return 0.35 * component + (255 - 0.35 * component) * l;
    };
    return srgb({towardWhite(base.r), towardWhite(base.g), towardWhite(base.b)}, 1);
}

} // namespace kr::KRWave
