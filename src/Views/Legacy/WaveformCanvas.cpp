/*
 * Draws one track's waveform with its loop, head and grid, and turns clicks into loop and seek
 * callbacks. Each frame tick decides whether to ask for a repaint; paintEvent then renders into a
 * kept picture if it is out of date, and lays that picture on the widget. A paint works from one
 * Inputs snapshot: Geometry maps frames to points, columnPeaks reduces the tapes to one peak per
 * block column, and the draw functions stack their layers in a fixed order. Clicks go back from
 * points to frames through the same view start and length.
 */
#include "Views/Legacy/WaveformCanvas.h"

#include "Platform/Qt/TiedSubscription.h"
#include "Platform/Text/DecimalText.h"
#include "State/BezierTransfer.h"
#include "State/LooperState.h"
#include "State/ShapesState.h"
#include "State/ViewTuningState.h"
#include "Theme/KorvalinFonts.h"
#include "Views/Controls/TrackColors.h"
#include "Views/Controls/ViewColors.h"

#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kr {

namespace {

using ViewColors::grey;
using ViewColors::rgb;

QColor rgb(const SRGBColor& c, double a = 1) {
    return rgb(c.r, c.g, c.b, a);
}

// The geometry of one paint.
struct Geometry {
    // Members are initialised in the order they are declared, and later ones use earlier ones, so
    // W, H, bx and by must stay ahead of centerQ, and half ahead of axisY and maxAmp. Block sizes
    // below 1 count as 1. With height 100 and blocks of 4, centerQ is 48 and maxAmp 46; in half
    // mode the axis is at 99 and maxAmp is 96.
    Geometry(QSizeF size, const WaveformCanvas::Inputs& in)
        : W(size.width()), H(size.height()), bx(double(std::max<int64_t>(in.blockX, 1))),
          by(double(std::max<int64_t>(in.blockY, 1))), centerQ(std::floor(H * 0.5 / by) * by),
          half(in.halfWaveform), axisY(half ? std::max(H - 1, 0.0) : centerQ),
          maxAmp(half ? std::max(H - by, by) : std::max(H * 0.5 - by, by)),
          columns(std::max<int64_t>(int64_t(std::ceil(W / bx)), 1)),
          start(WaveformCanvas::viewStart(in)), length(WaveformCanvas::viewLen(in)) {}

    // viewLen is at least 1, so the division holds. With a view of 4000 frames from 1000 and a
    // width of 200, frame 2000 lies at 50; with blocks of 4, quantisedX moves it to 48.
    double plainX(double frame) const { return (frame - double(start)) / double(length) * W; }
    double quantisedX(double frame) const { return std::floor(plainX(frame) / bx) * bx; }
    double columnX(int64_t c) const { return double(c) * bx; }
    // The last column is cut at the right edge: a width of 10 with blocks of 4 has three columns,
    // the third 2 wide.
    double columnWidth(int64_t c) const { return std::min(W - columnX(c), bx); }

    double W, H, bx, by, centerQ;
    bool half;
    double axisY, maxAmp;
    int64_t columns, start, length;
};

// A column standing on the axis (half) or leaving the 1-pt centre gap (full).
void drawWaveColumn(QPainter& p, const Geometry& g, double x, double amp, double width,
                    const QColor& color) {
    if (g.half) {
        const double top = std::max(g.axisY - amp, 0.0);
        const double h = std::min(std::max(g.H - top, 0.0), amp);
        if (h > 0) p.fillRect(QRectF(x, top, width, h), color);
        return;
    }
    const double top = std::max(g.centerQ - amp, 0.0);
    const double h1 = std::min(g.H - top, amp);
    if (h1 > 0) p.fillRect(QRectF(x, top, width, h1), color);
    // The lower part starts one point below the centre, which leaves the axis line drawn by paint
    // uncovered.
    const double y2 = std::min(g.centerQ + 1, g.H);
    const double h2 = std::min(std::max(g.H - y2, 0.0), amp);
    if (h2 > 0) p.fillRect(QRectF(x, y2, width, h2), color);
}

// The outline of the amplitudes: slopes between column centres, a step at
// 85 % of the way where neighbours differ by more than 6 % of maxAmp.
QPainterPath wavePath(const Geometry& g, const std::vector<double>& amps, double scale) {
    QPainterPath path;
    const size_t n = amps.size();
    if (n < 2) return path;
    const double colW = g.bx, thresh = g.maxAmp * 0.06;
    std::vector<double> a(n);
    // The scale is applied before the limit, so a loud level flattens at maxAmp: 0.7 at scale 2
    // gives 1.4, held at 1.
    for (size_t i = 0; i < n; ++i)
        a[i] = std::min(amps[i] * scale, 1.0) * g.maxAmp;
    const auto x = [colW](size_t i) { return colW * 0.5 + double(i) * colW; };
    // With blocks of 4 the first two centres are 2 and 6, and the step between them is at 5.4.
    const auto step = [&](size_t i) { return x(i) + 0.85 * colW; };
    const double base = g.half ? g.axisY : g.centerQ;
    path.moveTo(x(0), base);
    path.lineTo(x(0), base - a[0]);
    for (size_t i = 0; i + 1 < n; ++i) {
        if (std::abs(a[i + 1] - a[i]) > thresh) {
            path.lineTo(step(i), base - a[i]);
            path.lineTo(step(i), base - a[i + 1]);
        }
        path.lineTo(x(i + 1), base - a[i + 1]);
    }
    if (g.half) {
        path.lineTo(x(n - 1), g.axisY);
    } else {
        const double c1 = g.centerQ + 1;
        // The lower edge runs back from right to left, so both edges form one closed shape, and it
        // puts its steps at the same x as the upper edge. The index is tested before it is
        // decremented because a size_t cannot go below zero.
        for (size_t i = n; i-- > 0;) {
            if (i + 1 < n && std::abs(a[i] - a[i + 1]) > thresh) {
                path.lineTo(step(i), c1 + a[i + 1]);
                path.lineTo(step(i), c1 + a[i]);
            }
            path.lineTo(x(i), c1 + a[i]);
        }
    }
    path.closeSubpath();
    return path;
}

void drawBeatGrid(QPainter& p, const Geometry& g, const WaveformCanvas::Inputs& in) {
    if (!in.loopActive || in.loopIn >= in.loopOut || in.beats <= 0) return;
    const double span = double(in.loopOut - in.loopIn);
    for (int64_t i = 0; i <= in.beats; ++i) {
        // Each position is worked out from i and not by adding up a step, so rounding errors do
        // not build up. The last i equals beats and lands on loopOut.
        const double x = g.plainX(double(in.loopIn) + span * double(i) / double(in.beats));
        const bool bar = i % 4 == 0;
        const double t = bar ? 6 : 3;
        p.fillRect(QRectF(x, 0, 1, t), bar ? grey(0.55, 0.7) : grey(0.35, 0.5));
        // Only bars inside the loop get the dashed line; the two ends keep just their tick.
        if (!bar || i == 0 || i == in.beats) continue;
        for (double y = t + 2; y < g.H; y += 5)
            p.fillRect(QRectF(x, y, 1, std::min(g.H - y, 2.0)), grey(0.3, 0.35));
    }
}

// One mark per block column at most, from the first boundary in view: the
// cost follows the width, not the tape.
void drawReferenceBoundaries(QPainter& p, const Geometry& g, const WaveformCanvas::Inputs& in) {
    const WaveformCanvas::TrackData& t = in.track;
    if (!t.trackRefOn || t.trackRefLen <= 0 || in.tapeLength <= 0) return;
    // The loop points count here even while the loop is inactive, as in loopWindow, so the marks
    // fall where columnPeaks restarts the reference.
    const auto [start, end] = in.loopIn < in.loopOut
                                  ? std::pair{in.loopIn, std::min(in.loopOut, in.tapeLength)}
                                  : std::pair{int64_t{0}, in.tapeLength};
    const int64_t len = t.trackRefLen;
    // Gives the smallest k whose boundary start + k * len is at or after the frame, but at least
    // 1, so the window's own start gets no mark. With start 1000, len 500 and frame 2200, 2.4
    // rounds up to 3, the boundary at 2500.
    const auto firstMultipleFrom = [&](double frame) {
        const double k = std::ceil((frame - double(start)) / double(len));
        return std::max<int64_t>(int64_t(std::max(k, 1.0)), 1);
    };
    int64_t k = firstMultipleFrom(double(g.start));
    double lastX = -1;
    const QColor color = rgb(0.7, 0.8, 1.0, 0.18);
    while (true) {
        const int64_t pos = start + k * len;
        if (pos >= end) break;
        const double x = g.quantisedX(double(pos));
        if (x > g.W) break;
        // Several boundaries can fall into one column. The colour is translucent, so filling the
        // column twice would make it stronger.
        if (x >= 0 && x != lastX) {
            p.fillRect(QRectF(x, 0, g.bx, g.H), color);
            lastX = x;
        }
        // On to the first boundary of a column further right.
        const double nextFrame = double(g.start) + (x + g.bx) * double(g.length) / g.W;
        // k + 1 forces progress even where rounding would give the same k again, so the loop
        // cannot stall on one boundary.
        k = std::max(k + 1, firstMultipleFrom(nextFrame));
    }
}

void drawLoop(QPainter& p, const Geometry& g, const WaveformCanvas::Inputs& in) {
    if (in.loopIn >= in.loopOut) return;
    const double xIn = g.quantisedX(double(in.loopIn));
    const double xOut = g.quantisedX(double(in.loopOut));
    const bool on = in.loopActive;
    // An inactive loop is still shown, in grey, so its points stay visible while the view covers
    // more than the loop.
    p.fillRect(QRectF(xIn, 0, xOut - xIn, g.H), on ? rgb(0.3, 0.7, 0.9, 0.08) : grey(0.5, 0.05));
    p.fillRect(QRectF(xIn, 0, g.bx, g.H), on ? rgb(0.3, 0.8, 0.4, 0.7) : grey(0.5, 0.4));
    p.fillRect(QRectF(xOut, 0, g.bx, g.H), on ? rgb(0.9, 0.4, 0.3, 0.7) : grey(0.5, 0.4));
}

void drawHead(QPainter& p, const Geometry& g, const WaveformCanvas::Inputs& in) {
    const double xh = g.quantisedX(double(in.headPos));
    // Stopping at 0 keeps the full three-block cap inside the canvas when the head is at the left
    // edge.
    const double left = std::max(xh - g.bx, 0.0);
    if (in.isRecording) p.fillRect(QRectF(left, 0, 3 * g.bx, g.H), rgb(1.0, 0.15, 0.15, 0.06));
    p.fillRect(QRectF(xh, 0, g.bx, g.H), grey(1, 0.9));
    p.fillRect(QRectF(left, 0, 3 * g.bx, 2 * g.by), grey(1, 0.9));
}

void drawDivisionTicks(QPainter& p, const Geometry& g, const WaveformCanvas::Inputs& in) {
    if (!in.loopActive || in.loopDivisions <= 1 || in.loopIn >= in.loopOut) return;
    const double span = double(in.loopOut - in.loopIn);
    // Only inner borders get a tick: four divisions give three ticks, at a quarter, a half and
    // three quarters.
    for (int64_t k = 1; k < in.loopDivisions; ++k) {
        const double x = g.plainX(double(in.loopIn) + span * double(k) / double(in.loopDivisions));
        p.fillRect(QRectF(x, g.H - 4, 1, 4), grey(0.5, 0.45));
    }
}

void drawWaveform(QPainter& p, const Geometry& g, const WaveformCanvas::Inputs& in,
                  const std::vector<double>& raw) {
    const bool muted = in.track.isMuted;
    const SRGBColor base =
        muted ? SRGBColor{0.22, 0.22, 0.22} : TrackColors::rgb(in.track.trackIndex, in.trackCount);
    const QColor dim =
        muted ? grey(0.12, 0.4) : rgb(0.35 * base.r, 0.35 * base.g, 0.35 * base.b, 0.5);
    const double levelOpacity = in.track.isActiveTrack ? 0.85 : 0.55;
    const double playVol = in.playVol;
    // The unscaled peaks go underneath as a dim outline, and the level at the current volume goes
    // on top. Turning the volume down therefore uncovers the dim layer.
    p.fillPath(wavePath(g, raw, 1), dim);
    if (!in.shapes) {
        p.fillPath(wavePath(g, raw, playVol), rgb(base, levelOpacity));
        return;
    }
    const auto& waveLut = in.shapes->waveCurve.get().lut();
    const auto& colorLut = in.shapes->colorCurve.get().lut();
    const SRGBColor clip = in.shapes->clipColor.get();
    for (int64_t c = 0; c < int64_t(raw.size()); ++c) {
        const double shaped = waveLut[size_t(lutIndex(float(raw[size_t(c)])))];
        // Written as a negated test so that a NaN is skipped as well as zero and negative levels.
        if (!(shaped * playVol > 0)) continue;
        const double a = std::min(shaped * playVol, 1.0);
        // Height follows the wave curve, but colour is looked up from the unshaped level times the
        // volume, so changing the wave curve does not shift the colours. t = 0 gives the track
        // colour, t = 1 the clip colour.
        const double t = colorLut[size_t(lutIndex(float(raw[size_t(c)] * playVol)))];
        const SRGBColor mixed{clip.r * t + base.r * (1 - t), clip.g * t + base.g * (1 - t),
                              clip.b * t + base.b * (1 - t)};
        drawWaveColumn(p, g, g.columnX(c), a * g.maxAmp, g.columnWidth(c),
                       rgb(mixed, levelOpacity));
    }
}

// The side the track's cell plays, −1 for its own; −1 too without cell sources.
int64_t cellSource(const WaveformCanvas::TrackData& t, int64_t cell) {
    // The index is checked before it reaches load; a track outside the capacity counts as playing
    // its own side.
    const bool known = t.trackIndex >= 0 && t.trackIndex < TransportState::kTrackCapacity;
    return t.cellRefSource && known ? t.cellRefSource->load(t.trackIndex, cell) : -1;
}

QColor background(const WaveformCanvas::Inputs& in) {
    if (in.track.isMuted) return rgb(0.05, 0.05, 0.06);
    const SRGBColor c = TrackColors::rgb(in.track.trackIndex, in.trackCount);
    const double k = in.track.isActiveTrack ? 0.22 : 0.08;
    // Pulls a channel towards 0.04: with k = 0.22 a channel of 1 becomes 0.2512, and one of 0.04
    // stays as it is.
    const auto dim = [k](double v) { return (v - 0.04) * k + 0.04; };
    return rgb(dim(c.r), dim(c.g), dim(c.b));
}

} // namespace

WaveformCanvas::WaveformCanvas(LooperState& state, ViewTuningState& viewTuning,
                               const ShapesState* shapes, FrameClock& clock, QWidget* parent)
    : QWidget(parent), state_(state), viewTuning_(viewTuning), shapes_(shapes), clock_(clock) {
    // The curves are not among the inputs a frame compares.
    if (shapes_) {
        const auto repaint = [this](const auto&) {
            // A new curve leaves the compared look equal, so the mark is dropped to make
            // paintEvent draw the picture again.
            drawn_.reset();
            update();
        };
        tieSubscription(*this, shapes_->waveCurve.subscribe(repaint));
        tieSubscription(*this, shapes_->colorCurve.subscribe(repaint));
        tieSubscription(*this, shapes_->clipColor.subscribe(repaint));
    }
}

void WaveformCanvas::setTrack(TrackData track) {
    if (track == track_) return;
    track_ = std::move(track);
    update();
}

void WaveformCanvas::setCallbacks(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
}

// Gathers what a paint reads from the state into one value, so all layers of a paint agree and the
// static functions need no widget.
WaveformCanvas::Inputs WaveformCanvas::inputs() const {
    Inputs in;
    in.track = track_;
    in.loopActive = state_.loopActive;
    in.loopIn = state_.loopIn;
    in.loopOut = state_.loopOut;
    in.loopDivisions = state_.loopDivisions;
    in.tapeLength = state_.tapeLength;
    in.syncedMaxWriteEnd = state_.syncedMaxWriteEnd;
    in.headPos = state_.headPos;
    in.isRecording = state_.isRecording;
    in.playVol = state_.playVol;
    in.latencyMs = state_.latencyMs;
    in.trackCount = state_.trackCount;
    in.beats = state_.bpmInfo().beats;
    in.blockX = viewTuning_.kerfinBlockX;
    in.blockY = viewTuning_.kerfinBlockY;
    in.halfWaveform = viewTuning_.halfWaveform;
    in.waveformFloorDb = viewTuning_.waveformFloorDb;
    in.shapes = shapes_;
    return in;
}

// Must test the same condition as viewLen: a start from the loop with a length from the tape would
// shift each position.
int64_t WaveformCanvas::viewStart(const Inputs& in) {
    return in.loopActive && in.loopIn < in.loopOut ? in.loopIn : 0;
}

int64_t WaveformCanvas::viewLen(const Inputs& in) {
    if (in.loopActive && in.loopIn < in.loopOut) return in.loopOut - in.loopIn;
    // Without an active loop the view ends at syncedMaxWriteEnd once that is at least 1, otherwise
    // at the tape's end. The floor of 1 matters because callers divide by the length.
    return in.syncedMaxWriteEnd >= 1 ? in.syncedMaxWriteEnd : std::max<int64_t>(in.tapeLength, 1);
}

// Unlike the view, this window does not ask whether the loop is active; loopIn before loopOut is
// enough.
std::pair<int64_t, int64_t> WaveformCanvas::loopWindow(const Inputs& in) {
    if (in.loopIn < in.loopOut) return {in.loopIn, std::min(in.tapeLength, in.loopOut)};
    return {0, in.tapeLength};
}

int64_t WaveformCanvas::samplePos(const Inputs& in, double x, double width) {
    // Below a width of 1, x itself is taken as the fraction, which avoids dividing by zero. With a
    // view of 4000 frames from 1000, x = 50 of 200 gives frame 2000.
    const double f = std::clamp(width >= 1 ? x / width : x, 0.0, 1.0);
    return viewStart(in) + int64_t(f * double(viewLen(in)));
}

std::vector<double> WaveformCanvas::columnPeaks(const Inputs& in, int64_t columns) {
    const TrackData& t = in.track;
    // Converts decibels to a linear amplitude: a floor of -60 gives 0.001.
    const double floorLin = std::pow(10.0, in.waveformFloorDb / 20);
    const int64_t start = viewStart(in), length = viewLen(in);
    const int64_t endLast = start + length - 1;
    // Frames per column stay fractional and are cut to whole frames per column, so the columns do
    // not drift from the view over its width.
    const double spc = double(length) / double(columns);
    const auto [windowStart, windowEnd] = loopWindow(in);
    const bool cells = in.loopActive && in.loopIn < in.loopOut && in.loopDivisions >= 1;
    const int64_t cellLen =
        cells ? std::max((in.loopOut - in.loopIn) / in.loopDivisions, int64_t{1}) : 1;
    const bool remap = t.trackRefOn && t.trackRefLen >= 1;

    std::vector<double> peaks(size_t(columns), 0.0);
    for (int64_t c = 0; c < columns; ++c) {
        const int64_t s0 = start + int64_t(spc * double(c));
        const int64_t s1 = std::min(start + int64_t(spc * double(c + 1)), endLast);
        const TapeBuffer* source = t.tape.get();
        if (t.cellRefSource && t.tapeB) {
            // Cell lengths are whole frames, and the remainder goes to the last cell: 1000 frames
            // in 3 divisions give cells of 333, and frame 999 would be cell 3 but is held at 2.
            // The second clamp keeps the index inside the track's cell table.
            int64_t cell = cells ? std::min((s0 - in.loopIn) / cellLen, in.loopDivisions - 1) : 0;
            cell = std::clamp<int64_t>(cell, 0, TransportState::kCellsPerTrack - 1);
            const int64_t side = cellSource(t, cell);
            // A side of -1, or the track's current side, keeps the track's own tape; only a
            // different side switches to tapeB.
            if (side >= 0 && side != t.trackSideValue) source = t.tapeB.get();
        }
        if (!source) continue;
        const int64_t n = s1 - s0;
        // Reads at most four frames per column, however many it spans, so the cost follows the
        // width. A span of 400 is probed at 0, 100, 200 and 300; a span of 2 takes three probes,
        // one frame apart.
        const int64_t step = std::max(n / 4, int64_t{1});
        const int64_t probes = std::min(std::max(n + 1, int64_t{1}), int64_t{4});
        const int64_t sourceLength = source->length();
        double peak = 0;
        for (int64_t i = 0, s = s0; i < probes; ++i, s += step) {
            if (sourceLength < 1) break;
            int64_t idx = s;
            // Inside the window the reference repeats in place of the frame itself. With a window
            // from 1000, trackRefLen 500 and trackRefStart 200, frame 1700 has offset 700 % 500 =
            // 200 and reads frame 400.
            if (remap && windowStart <= s && s < windowEnd) {
                int64_t offset = (s - windowStart) % t.trackRefLen;
                if (offset < 0) offset += t.trackRefLen;
                idx = t.trackRefStart + offset;
            }
            // Held inside both the tape length and this buffer. The earlier test for an empty
            // buffer must come first, since std::clamp needs its upper bound not to be below its
            // lower one. The two channels of a frame lie side by side, at 2 * idx and 2 * idx + 1.
            idx = std::clamp(std::min(idx, in.tapeLength - 1), int64_t{0}, sourceLength - 1);
            const double left = std::abs(source->sample(2 * idx));
            const double right = std::abs(source->sample(2 * idx + 1));
            peak = std::max({peak, left, right});
        }
        peaks[size_t(c)] = peak < floorLin ? 0 : peak;
    }
    return peaks;
}

WaveformCanvas::ClickTarget WaveformCanvas::clickTarget(Qt::KeyboardModifiers modifiers) {
    // Ctrl is the desktop's command key, Super its control key.
    if (modifiers & Qt::ShiftModifier) return ClickTarget::loopIn;
    // The tests run in order, so Shift wins over the other modifiers, and Ctrl or Meta wins over
    // Alt.
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) return ClickTarget::loopOut;
    if (modifiers & Qt::AltModifier) return ClickTarget::toggleLoop;
    return ClickTarget::seek;
}

void WaveformCanvas::paint(QPainter& p, QSizeF size, const Inputs& in) {
    // Comes before the early return because a new QImage has undefined pixels; a row without a
    // tape still needs its background.
    p.fillRect(QRectF(QPointF(0, 0), size), background(in));
    // Both tapes are held for the whole paint.
    const TrackData& t = in.track;
    if (!t.tape || in.tapeLength < 1) return;
    const Geometry g(size, in);

    p.fillRect(QRectF(0, g.axisY, g.W, 1), grey(0.2));
    // The short marks show the tape's ends: left when the view starts at frame 0, right when it
    // reaches tapeLength.
    if (g.start == 0) p.fillRect(QRectF(0, 0, g.bx, 2 * g.by), grey(0.4, 0.5));
    if (g.start + g.length >= in.tapeLength)
        p.fillRect(QRectF(std::max(g.W - g.bx, 0.0), 0, g.bx, 2 * g.by), grey(0.4, 0.5));
    // The order sets the layers: the grid and reference marks lie under the waveform, while the
    // loop, head and division ticks are drawn over it.
    drawBeatGrid(p, g, in);
    drawReferenceBoundaries(p, g, in);

    const std::vector<double> raw = columnPeaks(in, g.columns);
    drawWaveform(p, g, in, raw);
    // A column whose peak passes 1 at the current volume is covered in red at full height, for
    // example a peak of 0.6 at volume 2.
    for (int64_t c = 0; c < g.columns; ++c)
        if (raw[size_t(c)] * in.playVol > 1)
            drawWaveColumn(p, g, g.columnX(c), g.maxAmp, g.columnWidth(c),
                           rgb(1.0, 0.2, 0.2, 0.85));
    drawLoop(p, g, in);
    drawHead(p, g, in);
    drawDivisionTicks(p, g, in);

    if (in.latencyMs > 0) {
        p.setFont(KorvalinFonts::brand(9));
        p.setPen(grey(0.35));
        p.drawText(QPointF(3, g.H - 3), QString::fromStdString(cFormat("RT %.1fms", in.latencyMs)));
    }
}

// Laid from the row's picture, drawn again only for a new look, size or
// scale: a repaint asked for by something above the row (the pointer) costs
// no more than laying an image.
void WaveformCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Asks the device really painted on, because Qt can redirect a widget's painting, for instance
    // when the widget is grabbed.
    const double scale = painter.paintEngine()->paintDevice()->devicePixelRatioF();
    // Marked before the samples are read: a write during the paint breaks the mark.
    Look now = look();
    // The size test repeats the expression used to allocate the picture, so both round alike at
    // fractional scales and an unchanged row is not drawn again.
    if (!drawn_ || !(now == *drawn_) || picture_.size() != size() * scale ||
        picture_.devicePixelRatio() != scale) {
        picture_ = QImage(size() * scale, QImage::Format_RGB32);
        // Set before the painter opens, so paint keeps working in logical points: a row 200 wide
        // at scale 2 fills 400 pixels.
        picture_.setDevicePixelRatio(scale);
        QPainter onPicture(&picture_);
        onPicture.setRenderHint(QPainter::Antialiasing);
        paint(onPicture, size(), now.in);
        drawn_ = std::move(now);
    }
    painter.drawImage(QPointF(0, 0), picture_);
}

WaveformCanvas::Look WaveformCanvas::look() const {
    Look shown{.in = inputs(), .marks = {}, .cells = {}};
    const auto mark = [](const std::shared_ptr<TapeBuffer>& tape) {
        return tape ? tape->markSamples() : 0;
    };
    shown.marks = {mark(track_.tape), mark(track_.tapeB)};
    if (track_.cellRefSource) {
        // The track holds only a pointer to the cell sources, so a change behind it would not show
        // in the pointer. Copying the values lets the comparison see it.
        for (int64_t c = 0; c < TransportState::kCellsPerTrack; ++c)
            shown.cells[size_t(c)] = cellSource(track_, c);
    }
    return shown;
}

// While the transport runs the row moves with every frame; stopped, it is
// drawn again only when something it shows has changed.
void WaveformCanvas::nextFrame() {
    // The order of the tests matters for cost: look is built only when the transport is stopped
    // and a picture already exists. paintEvent compares again, so a needless update does not
    // redraw the picture.
    if (state_.isPlaying || state_.isRecording || !drawn_ || !(look() == *drawn_)) update();
}

void WaveformCanvas::mousePressEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that accepted the press; left unaccepted, the press would
    // pass to the parent and the click below would not arrive.
    event->accept();
}

void WaveformCanvas::mouseReleaseEvent(QMouseEvent* event) {
    // The click acts on release, with the modifiers held at that moment. A release outside the
    // canvas is clamped by samplePos to an end of the view.
    const int64_t pos = samplePos(inputs(), event->position().x(), width());
    switch (clickTarget(event->modifiers())) {
    case ClickTarget::loopIn:
        if (callbacks_.onSetLoopIn) callbacks_.onSetLoopIn(pos);
        break;
    case ClickTarget::loopOut:
        if (callbacks_.onSetLoopOut) callbacks_.onSetLoopOut(pos);
        break;
    case ClickTarget::toggleLoop:
        if (callbacks_.onToggleLoop) callbacks_.onToggleLoop();
        break;
    case ClickTarget::seek:
        if (callbacks_.onSeek) callbacks_.onSeek(pos);
        break;
    }
}

void WaveformCanvas::showEvent(QShowEvent*) {
    // The test keeps one subscription if a show event comes without a hide before it.
    if (!frames_) frames_ = clock_.subscribe([this](const FrameTick&) { nextFrame(); });
}

void WaveformCanvas::hideEvent(QHideEvent*) {
    // Clearing the handle lets the next showEvent subscribe again.
    frames_ = {};
}

} // namespace kr
