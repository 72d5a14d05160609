/*
 * Paints the two waveform canvases in whole blocks. Both routines build a BlockGrid from the
 * canvas size and the tuning, take one peak per column from the buffer, quantise it and fill the
 * column, then lay the section edges and the play head on top. zoomAround sets the frame range of
 * the zoomed view, and zoomRange hands the same range to callers, so a click can be mapped to the
 * frame drawn there. Section geometry is read under the state lock one call at a time, so
 * successive values may belong to different moments.
 */
#include "Views/Kerfin/KerfinCanvasDrawing.h"

#include "Kerfin/KerfinState.h"
#include "State/ViewTuningState.h"
#include "Views/Kerfin/GreyAndRGB.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace kr {

namespace {

// The geometry routines that expect the state lock get it for one call only.
template <class F> auto underLock(const KerfinState& state, F&& read) {
    // The plain auto return type copies the result while the guard is still held, so no reference
    // into the state gets out.
    std::lock_guard guard(state.lock());
    return read();
}

// The block grid shared by both canvases.
struct BlockGrid {
    // Sizes and block sides are raised to at least 1, so nothing below divides by zero. A width of
    // 100 with blocks 3 wide gives 33 columns. n is computed from w and bx, which must therefore
    // stay declared before it.
    BlockGrid(QSizeF size, const ViewTuningState& tuning)
        : w(std::max(size.width(), 1.0)), h(std::max(size.height(), 1.0)),
          bx(double(std::max<int64_t>(tuning.kerfinBlockX.get(), 1))),
          by(double(std::max<int64_t>(tuning.kerfinBlockY.get(), 1))),
          n(std::max<int64_t>(int64_t(std::floor(w / bx)), 1)), half(tuning.halfWaveform.get()) {}

    double baseline() const { return half ? std::max(h - 1, 0.0) : h / 2; }

    // The bar height, whole blocks, at least one block for any sound.
    double quantised(double height) const {
        // With blocks 4 high, a height of 10 becomes 8 and a height of 1 becomes 4.
        if (height <= 0) return 0;
        return std::max(std::floor(height / by) * by, by);
    }

    // Column i as bars of quantised height q; q = 0 leaves the silence line.
    void fillColumn(QPainter& painter, int64_t i, double q, const QColor& color) const {
        const double x = double(i) * bx;
        // The column is cut at the right edge but stays at least one unit wide.
        const double c = std::max(std::min(x + bx, w) - x, 1.0);
        if (half) {
            // Half mode grows upward from the baseline: with h = 50 and q = 20 the bar runs from
            // 29 to 49. A block taller than the canvas makes top negative, and the bar is then
            // pinned to the upper edge.
            double top = std::max(h - 1, 0.0) - q;
            double height = std::min(q, std::max(h - top, 0.0));
            if (top < 0) {
                top = 0;
                height = std::min(q, h);
            }
            painter.fillRect(QRectF(x, top, c, std::max(height, 1.0)), color);
            return;
        }
        // The two halves leave the baseline row free: with h = 50 and q = 10 they cover 15 to 25
        // and 26 to 36.
        const double mid = h / 2;
        const double below = std::min(mid + 1, h);
        painter.fillRect(QRectF(x, std::max(mid - q, 0.0), c, std::max(q, 1.0)), color);
        painter.fillRect(QRectF(x, below, c, std::max(std::min(q, std::max(h - below, 0.0)), 1.0)),
                         color);
    }

    void fillBaseline(QPainter& painter, const QColor& color) const {
        painter.fillRect(QRectF(0, baseline(), w, 1), color);
    }

    void verticalLine(QPainter& painter, double x, const QColor& color) const {
        painter.setPen(QPen(color, 1, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QLineF(x, 0, x, h));
    }

    double w, h, bx, by;
    int64_t n;
    bool half;
};

// The loudest of about three frames of [a, b), both sides; frames beyond the
// buffer count as silence.
double columnPeak(const KerfinBuffer& buffer, int64_t a, int64_t b) {
    // Sampling keeps the cost of a column constant however long the sample is: 100 frames give a
    // stride of 33 and four reads, at offsets 0, 33, 66 and 99. An empty range yields 0.
    const int64_t stride = std::max<int64_t>((b - a) / 3, 1);
    float peak = 0;
    for (int64_t f = a; f < b; f += stride)
        if (f >= 0 && f < buffer.capacity())
            peak = std::max({peak, std::abs(buffer.sample(f, 0)), std::abs(buffer.sample(f, 1))});
    return peak;
}

// The selected section and the range the zoomed view covers around it.
struct Zoom {
    int64_t section, s, e, start, end;
    int64_t span() const { return std::max<int64_t>(e - s, 1); }
    int64_t frames() const { return std::max<int64_t>(end - start, 1); }
};

Zoom zoomAround(const KerfinState& state, int64_t length) {
    Zoom z{};
    z.section = underLock(state, [&] { return state.selectedSectionIndexLocked(); });
    z.s = underLock(state, [&] { return state.sectionStartLocked(z.section); });
    z.e = underLock(state, [&] { return state.sectionEndLocked(z.section); });
    // A section from 1000 to 2000 gets a pad of 100 and a view from 900 to 2100. At either end of
    // the sample the pad is cut short, so the section need not sit in the middle.
    const int64_t pad = std::max<int64_t>(int64_t(std::floor(0.1 * double(z.span()))), 1);
    z.start = std::max<int64_t>(z.s - pad, 0);
    z.end = std::min(z.e + pad, length);
    return z;
}

} // namespace

void drawTimeline(QPainter& painter, QSizeF size, const KerfinState& state,
                  const ViewTuningState& tuning) {
    const BlockGrid g(size, tuning);
    painter.fillRect(QRectF(0, 0, g.w, g.h), rgb(0.08, 0.085, 0.11));
    const int64_t length = state.length();
    const auto buffer = state.buffer();
    if (length < 1 || !buffer) return;
    const double L = double(length);
    const int64_t divisions = state.divisions().get();
    // The lower bound is applied last, so zero divisions give index 0 and not -1.
    const int64_t selected = std::max<int64_t>(
        std::min(underLock(state, [&] { return state.selectedSectionIndexLocked(); }),
                 divisions - 1),
        0);

    for (int64_t i = 0; i < divisions; ++i) {
        const int64_t s = underLock(state, [&] { return state.sectionStartLocked(i); });
        // An empty section still counts as one frame, which keeps its width positive.
        const int64_t e =
            std::max(underLock(state, [&] { return state.sectionEndLocked(i); }), s + 1);
        const double x = g.w * double(s) / L;
        const double width = std::max(g.w * double(e) / L - x, 1.0);
        painter.fillRect(QRectF(x, 2, width, g.h - 4),
                         rgb(0.74, 0.48, 0.07, i == selected ? 0.34 : 0.18));
        if (i > 0) g.verticalLine(painter, x, white(0.45, 0.7));
    }
    g.fillBaseline(painter, white(0.22));

    const int64_t step = std::max<int64_t>(length / g.n, 1);
    const QColor wave = rgb(1.0, 0.65, 0.06, 0.9);
    for (int64_t i = 0; i < g.n; ++i) {
        // Multiplying before dividing spreads the remainder over the columns: with 1003 frames in
        // 100 columns, column 50 starts at frame 501, where a fixed step of 10 would put it at
        // 500.
        const int64_t a = i * length / g.n;
        const double level = std::min(columnPeak(*buffer, a, std::min(a + step, length)), 1.0);
        g.fillColumn(painter, i, g.quantised(0.35 * g.h * level), wave);
    }

    const int64_t s = underLock(state, [&] { return state.sectionStartLocked(selected); });
    const int64_t e =
        std::max(underLock(state, [&] { return state.sectionEndLocked(selected); }), s + 1);
    // The selected edges come after the waveform so that the bars can't hide them; a small tab at
    // the top marks each.
    for (const auto& [frame, color] :
         {std::pair{s, rgb(0.42, 0.64, 0.94, 0.95)}, std::pair{e, rgb(1.0, 0.82, 0.18, 0.95)}}) {
        const double x = g.w * double(frame) / L;
        g.verticalLine(painter, x, color);
        painter.fillRect(QRectF(x - 1.5, 0, 3, 5), color);
    }

    const int64_t head = state.playbackHead.get();
    if (head >= 0 && head < length)
        g.verticalLine(painter, g.w * double(head) / L, rgb(1.0, 0.82, 0.18, 0.95));
}

void drawMain(QPainter& painter, QSizeF size, const KerfinState& state,
              const ViewTuningState& tuning) {
    const BlockGrid g(size, tuning);
    painter.fillRect(QRectF(0, 0, g.w, g.h), rgb(0.09, 0.095, 0.125));
    g.fillBaseline(painter, white(0.2));
    const int64_t length = state.length();
    const auto buffer = state.buffer();
    if (length < 1 || !buffer || state.isRecording().get()) return;

    const Zoom z = zoomAround(state, length);
    const double Z = double(z.frames());
    painter.fillRect(QRectF(g.w * double(z.s - z.start) / Z, 0, g.w * double(z.span()) / Z, g.h),
                     rgb(1.0, 0.66, 0.08, 0.08));

    // A negative gain is treated as 0, which draws the section as silence.
    const double gain = std::max(double(state.sectionGainValue(z.section)), 0.0);
    const int64_t step = std::max<int64_t>(z.frames() / g.n, 1);
    const QColor wave = rgb(1.0, 0.64, 0.03, 0.95);
    for (int64_t i = 0; i < g.n; ++i) {
        const int64_t a = z.start + i * z.frames() / g.n;
        const int64_t b = std::min(a + step, z.end);
        const int64_t middle = a + (b - a) / 2;
        const double peak = columnPeak(*buffer, a, b);
        // The column's middle frame decides whether the gain applies, so a column across an edge
        // is scaled wholly or not at all. With a gain of 2, a peak of 0.3 shows as 0.6 inside the
        // section, and 0.7 is capped at 1.
        const double level = std::min(middle >= z.s && middle < z.e ? gain * peak : peak, 1.0);
        g.fillColumn(painter, i, g.quantised(0.42 * g.h * level), wave);
    }

    for (const int64_t edge : {z.s, z.e})
        g.verticalLine(painter, g.w * double(edge - z.start) / Z, rgb(0.42, 0.64, 0.94, 0.9));

    const int64_t head = state.playbackHead.get();
    if (head >= z.start && head < z.end)
        g.verticalLine(painter, g.w * double(head - z.start) / Z, white(0.94));
}

std::pair<int64_t, int64_t> zoomRange(const KerfinState& state) {
    const int64_t length = state.length();
    if (length < 1) return {0, 0};
    const Zoom z = zoomAround(state, length);
    // The end is kept past the start, so a loaded sample never gives an empty range.
    return {z.start, std::max(z.end, z.start + 1)};
}

} // namespace kr
