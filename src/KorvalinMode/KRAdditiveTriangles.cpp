#include "KorvalinMode/KRAdditiveTriangles.h"

#include "KorvalinMode/KRImageBands.h"

#include <QColor>
#include <QPainter>
#include <QRect>
#include <QRectF>
#include <QRgba64>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace kr {

namespace {

// Two 8-bit channels of a pixel, each in 16 bits: room for the carry of a sum.
constexpr uint32_t kChannelPair = 0x00ff00ff;

// Channels that carried past 255 become 255.
uint32_t saturated(uint32_t pair) {
    return (pair | ((pair >> 8) & 0x00010001) * 0xff) & kChannelPair;
}

uint32_t addSaturated(uint32_t a, uint32_t b) {
    const uint32_t redBlue = saturated((a & kChannelPair) + (b & kChannelPair));
    const uint32_t alphaGreen = saturated(((a >> 8) & kChannelPair) + ((b >> 8) & kChannelPair));
    return redBlue | (alphaGreen << 8);
}

// Per channel, of channels 0 … 255 in 16-bit lanes: the smaller of a and b.
uint32_t smaller(uint32_t a, uint32_t b) {
    const uint32_t aNotBelow = ((((a | 0x01000100) - b) >> 8) & 0x00010001) * 0xff;
    return (b & aNotBelow) | (a & ~aNotBelow & kChannelPair);
}

// Per channel: what can still be added to d before it saturates, at most c.
uint32_t headroom(uint32_t d, uint32_t c) {
    const uint32_t room = ~d;
    const uint32_t redBlue = smaller(room & kChannelPair, c & kChannelPair);
    const uint32_t alphaGreen = smaller((room >> 8) & kChannelPair, (c >> 8) & kChannelPair);
    return redBlue | (alphaGreen << 8);
}

// Every channel × level ÷ 255, rounded as the painter rounds it.
uint32_t scaled(uint32_t pixel, uint32_t level) {
    uint32_t redBlue = (pixel & kChannelPair) * level;
    redBlue = ((redBlue + ((redBlue >> 8) & kChannelPair) + 0x00800080) >> 8) & kChannelPair;
    uint32_t alphaGreen = ((pixel >> 8) & kChannelPair) * level;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & kChannelPair) + 0x00800080) & ~kChannelPair;
    return redBlue | alphaGreen;
}

// The 8-bit coverage of a covered area: a whole pixel is 255.
uint32_t coverageLevel(float area) {
    return static_cast<uint32_t>(std::min(std::abs(area), 1.0f) * 255.0f + 0.5f);
}

// A pixel covered in part moves toward the saturated sum by its coverage, as
// the painter blends it: near full, an edge adds less than its share. Without
// a branch: level 255 gives the saturated sum and level 0 the pixel as it was.
uint32_t covered(uint32_t d, uint32_t level, uint32_t pixel) {
    return d + scaled(headroom(d, pixel), level);
}

// Two pixels at a time, each channel in a 16-bit lane: covered() for a
// coverage level per pixel.
using Pair = uint8_t __attribute__((vector_size(8)));
using PairLanes = uint16_t __attribute__((vector_size(16)));

// The pixel twice, in the lanes of a pair.
PairLanes pairColour(uint32_t pixel) {
    const std::array<uint32_t, 2> twice{pixel, pixel};
    Pair bytes;
    std::memcpy(&bytes, twice.data(), sizeof bytes);
    return __builtin_convertvector(bytes, PairLanes);
}

void addCoveredPair(uint32_t* pixels, uint16_t a, uint16_t b, PairLanes colour) {
    Pair bytes;
    std::memcpy(&bytes, pixels, sizeof bytes);
    const PairLanes d = __builtin_convertvector(bytes, PairLanes);
    const PairLanes room = 255 - d;
    const PairLanes headroom = room < colour ? room : colour;
    const PairLanes t = headroom * PairLanes{a, a, a, a, b, b, b, b};
    bytes = __builtin_convertvector(d + ((t + (t >> 8) + 128) >> 8), Pair);
    std::memcpy(pixels, &bytes, sizeof bytes);
}

void addCovered(uint32_t* pixels, int count, uint32_t level, uint32_t pixel) {
    if (level == 0) return;
    if (level >= 255) {
        for (int i = 0; i < count; ++i)
            pixels[i] = addSaturated(pixels[i], pixel);
        return;
    }
    for (int i = 0; i < count; ++i)
        pixels[i] = covered(pixels[i], level, pixel);
}

} // namespace

// Premultiplied from the colour's 16-bit channels, as the painter fills with it.
uint32_t KRAdditiveTriangles::pixel(const QColor& colour, double opacity) {
    QColor landing = colour;
    landing.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return qPremultiply(landing.rgba64()).toArgb32();
}

KRAdditiveTriangles::KRAdditiveTriangles(const QPainter& painter, const QRectF& area) {
    begin(painter, area);
}

void KRAdditiveTriangles::begin(const QPainter& painter, const QRectF& area) {
    begin(painter.deviceTransform(), painter.opacity(), area);
}

void KRAdditiveTriangles::begin(const QTransform& toDevice, double opacity, const QRectF& area) {
    toDevice_ = toDevice;
    affine_ = toDevice_.type() < QTransform::TxProject;
    opacity_ = opacity;
    painted_ = false;
    const QRect pixels = toDevice_.mapRect(area).toAlignedRect();
    origin_ = pixels.topLeft();
    windowFrom_ = 0;
    windowTo_ = 0;
    if (pixels.isEmpty()) {
        picture_ = QImage();
        width_ = 0;
        return;
    }
    width_ = pixels.width();
    windowTo_ = width_;
    // Columns to spare right of the area up to a multiple of four: pixels are
    // blended four at a time, and those past the area stay clear.
    const QSize size((width_ + 3) & ~3, pixels.height());
    if (picture_.size() != size) {
        picture_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
        if (picture_.isNull()) return;
        picture_.fill(0);
    } else if (firstRow_ < endRow_) {
        // Only the rows the last picture painted are not clear.
        const qsizetype line = picture_.bytesPerLine();
        std::memset(picture_.scanLine(firstRow_), 0, (endRow_ - firstRow_) * line);
    }
    firstRow_ = picture_.height();
    endRow_ = 0;
    // The sweep leaves every cell at 0 again.
    cells_.resize(static_cast<size_t>(width_) + 2, 0);
}

void KRAdditiveTriangles::beginColumns(int from, int to, std::pair<int, int> rows) {
    windowFrom_ = std::clamp(from, 0, width_);
    windowTo_ = std::clamp(to, windowFrom_, width_);
    if (picture_.isNull() || windowFrom_ == windowTo_) return;
    // Only the rows painted so far hold anything to clear.
    const auto bytes = static_cast<size_t>(windowTo_ - windowFrom_) * sizeof(uint32_t);
    for (int row = std::max(firstRow_, rows.first); row < std::min(endRow_, rows.second); ++row)
        std::memset(reinterpret_cast<uint32_t*>(picture_.scanLine(row)) + windowFrom_, 0, bytes);
}

// By hand for the affine transforms a painter has: QTransform::map() costs
// more than the rest of a spike's bookkeeping.
inline QPointF KRAdditiveTriangles::toPicture(QPointF p) const {
    const QTransform& t = toDevice_;
    if (!affine_) [[unlikely]]
        return t.map(p) - QPointF(origin_);
    return {t.m11() * p.x() + t.m21() * p.y() + t.dx() - origin_.x(),
            t.m12() * p.x() + t.m22() * p.y() + t.dy() - origin_.y()};
}

KRAdditiveTriangles::Reach KRAdditiveTriangles::reach(QPointF a, QPointF b, QPointF c) const {
    const std::array<QPointF, 3> corners{toPicture(a), toPicture(b), toPicture(c)};
    const auto [left, right] = std::minmax({corners[0].x(), corners[1].x(), corners[2].x()});
    const auto [top, bottom] = std::minmax({corners[0].y(), corners[1].y(), corners[2].y()});
    Reach reach{{0, 0}, {0, 0}};
    if (std::isfinite(left) && std::isfinite(right) && width_ >= 1) {
        // Left of the picture a triangle still covers its first column.
        const double width = width_;
        reach.columns = {static_cast<int>(std::floor(std::clamp(left, 0.0, width))),
                         static_cast<int>(std::ceil(std::clamp(right, 1.0, width)))};
    }
    if (std::isfinite(top) && std::isfinite(bottom) && !picture_.isNull()) {
        const double height = picture_.height();
        reach.rows = {static_cast<int>(std::floor(std::clamp(top, 0.0, height))),
                      static_cast<int>(std::ceil(std::clamp(bottom, 0.0, height)))};
    }
    return reach;
}

void KRAdditiveTriangles::fill(QPointF a, QPointF b, QPointF c, const QColor& colour) {
    fillPixel(a, b, c, KRAdditiveTriangles::pixel(colour, opacity_));
}

void KRAdditiveTriangles::fillPixel(QPointF a, QPointF b, QPointF c, uint32_t pixel) {
    if (pixel == 0 || picture_.isNull()) return;
    const std::array<QPointF, 3> corners{toPicture(a), toPicture(b), toPicture(c)};
    for (const QPointF& p : corners)
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return;
    for (size_t k = 0; k < corners.size(); ++k) {
        const QPointF from = corners[k];
        const QPointF to = corners[(k + 1) % corners.size()];
        const QPointF apex = corners[(k + 2) % corners.size()];
        if (from.y() == to.y() && apex.y() != from.y() &&
            fillLevel(apex, from.y(), std::min(from.x(), to.x()), std::max(from.x(), to.x()),
                      pixel))
            return;
    }

    std::array<Edge, 3> edges;
    size_t count = 0;
    for (size_t k = 0; k < corners.size(); ++k) {
        const QPointF from = corners[k];
        const QPointF to = corners[(k + 1) % corners.size()];
        // A level edge covers no height.
        if (from.y() == to.y()) continue;
        const bool down = from.y() < to.y();
        const QPointF upper = down ? from : to;
        const QPointF lower = down ? to : from;
        edges[count++] = {upper.x(), upper.y(), lower.y(),
                          (lower.x() - upper.x()) / (lower.y() - upper.y()), down ? 1.0 : -1.0};
    }
    const auto [top, bottom] = std::minmax({corners[0].y(), corners[1].y(), corners[2].y()});
    const double rows = picture_.height();
    const int first = static_cast<int>(std::clamp(std::floor(top), 0.0, rows));
    const int end = static_cast<int>(std::clamp(std::ceil(bottom), 0.0, rows));
    for (int row = first; row < end; ++row) {
        touchedCount_ = 0;
        for (size_t k = 0; k < count; ++k)
            addEdge(edges[k], row);
        sweep(row, pixel);
    }
    markPainted(first, end);
}

namespace {

// Where a sloping side of a triangle with a level edge crosses one row: from
// lo to hi over height.
struct RowSide {
    double lo;
    double hi;
    double perWidth;
};

// The side from a to b over height, whose height per unit of width is
// perWidth.
RowSide rowSide(double a, double b, double height, double perWidth) {
    const double lo = std::min(a, b);
    const double hi = std::max(a, b);
    // A side too steep for its areas, worked out in floats, to divide by its
    // width is as good as one a little wider around its middle: a thousandth
    // of a pixel moves an area by far less than a level.
    constexpr double kNarrowest = 1e-3;
    if (hi - lo > kNarrowest) return {lo, hi, perWidth};
    const double middle = 0.5 * (lo + hi);
    return {middle - 0.5 * kNarrowest, middle + 0.5 * kNarrowest, height / kNarrowest};
}

// Of x ≥ 0: ⌊x⌋ and ⌈x⌉.
int floorOf(double x) {
    return static_cast<int>(x);
}

int ceilOf(double x) {
    const int whole = static_cast<int>(x);
    return whole + (whole < x);
}

// The columns from … to − 1 of a line that fills may paint.
struct Window {
    int from;
    int to;

    bool contains(int x) const { return from <= x && x < to; }
    // Whether each of the four pixels from x lies in the window.
    __m128i at(int x) const;
};

// Four pixels at a time, one a 32-bit lane: SSE2 is in every x86-64.

// ∫ₐᵇ clamp(s, 0, 1) ds of each lane, a ≤ b, without a branch: the part
// within 0 … 1, ½ (b² − a²) of the ends clamped to it, and the part past 1.
__m128 rampIntegrals(__m128 a, __m128 b) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1);
    // Lane by lane as std::min(std::max(t, 0.0f), 1.0f).
    const __m128 ca = _mm_min_ps(one, _mm_max_ps(zero, a));
    const __m128 cb = _mm_min_ps(one, _mm_max_ps(zero, b));
    const __m128 within = _mm_mul_ps(_mm_sub_ps(cb, ca), _mm_add_ps(cb, ca));
    const __m128 past = _mm_sub_ps(_mm_max_ps(one, b), _mm_max_ps(one, a));
    return _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.5f), within), past);
}

// coverageLevel() of four areas.
__m128i coverageLevels(__m128 area) {
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), area);
    // Lane by lane as std::min(magnitude, 1.0f).
    const __m128 whole = _mm_min_ps(_mm_set1_ps(1.0f), magnitude);
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(whole, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
}

// Channels × levels ÷ 255 in 16-bit lanes, rounded as scaled() rounds, in
// the high byte of each lane; the low byte is left over.
__m128i scaledLanes(__m128i channels, __m128i levels) {
    const __m128i t = _mm_mullo_epi16(channels, levels);
    return _mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(128));
}

// covered() for four pixels, each at its own level: red and blue in one
// register's 16-bit lanes, alpha and green in another's, so that both take
// the same levels.
void addCoveredFour(uint32_t* pixels, __m128i levels, __m128i colour) {
    auto* at = reinterpret_cast<__m128i*>(pixels);
    const __m128i d = _mm_loadu_si128(at);
    const __m128i room = _mm_min_epu8(_mm_andnot_si128(d, _mm_set1_epi32(-1)), colour);
    const __m128i levelPairs = _mm_or_si128(levels, _mm_slli_epi32(levels, 16));
    const __m128i redBlue = _mm_srli_epi16(
        scaledLanes(_mm_and_si128(room, _mm_set1_epi32(kChannelPair)), levelPairs), 8);
    const __m128i alphaGreen = _mm_andnot_si128(_mm_set1_epi32(kChannelPair),
                                                scaledLanes(_mm_srli_epi16(room, 8), levelPairs));
    _mm_storeu_si128(at, _mm_add_epi8(d, _mm_or_si128(redBlue, alphaGreen)));
}

// The x of each lane of the four pixels from x.
__m128i lanesFrom(int x) {
    return _mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3));
}

// Every four pixels read and written start at a multiple of four: a read of
// pixels just written then finds the write whole, and a line's fours never
// straddle one another.
int fourOf(int x) {
    return x & ~3;
}

// Per lane: whether from ≤ offset < to.
__m128i within(__m128i offsets, int from, int to) {
    return _mm_andnot_si128(_mm_cmplt_epi32(offsets, _mm_set1_epi32(from)),
                            _mm_cmplt_epi32(offsets, _mm_set1_epi32(to)));
}

// The first multiple of four from x on.
int fourFrom(int x) {
    return (x + 3) & ~3;
}

__m128i Window::at(int x) const {
    // Within it but at its ends: no need to look at each pixel.
    if (from <= x && x + 4 <= to) return _mm_set1_epi32(-1);
    return within(lanesFrom(x), from, to);
}

// Calls add(x, in) for each four from x that meets the window, x from from,
// a multiple of four, up to to; in tells which of its pixels lie in it.
template <class Add> void forFours(int from, int to, Window window, const Add& add) {
    const int end = std::min(to, window.to);
    for (int x = std::max(from, fourOf(window.from)); x < end; x += 4)
        add(x, window.at(x));
}

// Adds cover(x) to each four from x of the fours from … to − 1.
template <class Cover>
void addFours(uint32_t* line, int from, int to, Window window, __m128i colour, const Cover& cover) {
    forFours(from, to, window, [&](int x, __m128i in) {
        addCoveredFour(line + x, _mm_and_si128(in, coverageLevels(cover(x))), colour);
    });
}

// The fours from … to − 1, each covered over the row's height.
void addRun(uint32_t* line, int from, int to, Window window, __m128 height, __m128i colour) {
    if (coverageLevel(_mm_cvtss_f32(height)) < 255)
        return addFours(line, from, to, window, colour, [height](int) { return height; });
    // Covered whole: the saturated sum, as addSaturated().
    forFours(from, to, window, [&](int x, __m128i in) {
        auto* at = reinterpret_cast<__m128i*>(line + x);
        _mm_storeu_si128(at, _mm_adds_epu8(_mm_loadu_si128(at), _mm_and_si128(in, colour)));
    });
}

// A row's side as four pixels at a time take it, in floats: the part of each
// pixel outside the side, left of a left side or right of a right one. That
// part is exactly 0 in the pixels inside it, which then take the row's whole
// height. The side's ends are measured from a pixel near them, small enough
// numbers that their difference holds; the pixel stays the same whatever the
// window, so that a pixel's area does not depend on it.
struct SideFours {
    // A right side is measured as a left one mirrored: from each pixel's
    // right edge leftward.
    SideFours(const RowSide& side, int origin, bool right)
        : origin(origin),
          near(_mm_set1_ps(static_cast<float>(right ? 1 - (side.hi - origin) : side.lo - origin))),
          far(_mm_set1_ps(static_cast<float>(right ? 1 - (side.lo - origin) : side.hi - origin))),
          outward(right ? 1.0f : -1.0f),
          lanes(_mm_mul_ps(_mm_set1_ps(outward), _mm_setr_ps(0, 1, 2, 3))),
          perWidth(_mm_set1_ps(static_cast<float>(side.perWidth))) {}

    // The part outside the side of each of the four pixels from x.
    __m128 areasOutside(int x) const {
        const __m128 at = _mm_add_ps(_mm_set1_ps(outward * static_cast<float>(x - origin)), lanes);
        return _mm_mul_ps(perWidth, rampIntegrals(_mm_add_ps(near, at), _mm_add_ps(far, at)));
    }

    int origin;
    __m128 near;
    __m128 far;
    float outward;
    __m128 lanes;
    __m128 perWidth;
};

// One row of a triangle with a level edge: its sides and the pixels each
// crosses.
struct LevelRow {
    RowSide left;
    RowSide right;
    double height;
    int leftFrom;
    int leftTo;
    int rightFrom;
    int rightTo;
};

// Adds the row to the window's pixels of a line, four at a time: the fours
// the left side crosses, those between the sides, then those the right side
// crosses. A four with a side in it takes the row's height less the part
// outside the side (both sides' where both cross it), and so covers the pixels
// it holds between the sides and outside the triangle as well; the fours
// between are covered whole.
void addLevelRow(uint32_t* line, const LevelRow& row, Window window, __m128i colour) {
    const SideFours l(row.left, row.leftFrom, false);
    const SideFours r(row.right, row.rightFrom, true);
    const __m128 height = _mm_set1_ps(static_cast<float>(row.height));
    const int runFrom = fourFrom(row.leftTo);
    const int runTo = std::max(runFrom, fourOf(row.rightFrom));
    addFours(line, fourOf(row.leftFrom), runFrom, window, colour, [&](int x) {
        const __m128 inside = _mm_sub_ps(height, l.areasOutside(x));
        return x + 4 <= row.rightFrom ? inside : _mm_sub_ps(inside, r.areasOutside(x));
    });
    addRun(line, runFrom, runTo, window, height, colour);
    addFours(line, runTo, fourFrom(row.rightTo), window, colour,
             [&](int x) { return _mm_sub_ps(height, r.areasOutside(x)); });
}

} // namespace

// Each row lies between the two sloping sides alone, so a pixel's coverage is
// the part of it left of the right side less the part left of the left side:
// no cells to sum and nothing to clip but the span itself. False when the
// sides are too nearly level to step along.
[[gnu::flatten]] bool KRAdditiveTriangles::fillLevel(QPointF apex, double baseY, double left,
                                                     double right, uint32_t pixel) {
    const double leftSlope = (apex.x() - left) / (apex.y() - baseY);
    const double rightSlope = (apex.x() - right) / (apex.y() - baseY);
    // Flatter, a side's width in a row or its height a pixel would fall out
    // of the range of the floats its areas are worked out in.
    constexpr double kFlattest = 1e30;
    if (!(std::abs(leftSlope) < kFlattest && std::abs(rightSlope) < kFlattest)) return false;
    const double leftPerWidth = 1 / std::abs(leftSlope);
    const double rightPerWidth = 1 / std::abs(rightSlope);
    const double top = std::min(apex.y(), baseY);
    const double bottom = std::max(apex.y(), baseY);
    const double rows = picture_.height();
    const double width = width_;
    const int first = static_cast<int>(std::clamp(std::floor(top), 0.0, rows));
    const int end = static_cast<int>(std::clamp(std::ceil(bottom), 0.0, rows));
    const auto clamped = [width](double x) { return std::clamp(x, 0.0, width); };
    uchar* const bits = picture_.bits();
    const qsizetype bytesPerLine = picture_.bytesPerLine();
    const Window window{windowFrom_, windowTo_};
    const __m128i colour = _mm_set1_epi32(static_cast<int>(pixel));
    // A row's upper sides are where the row above ended.
    double y0 = std::max(top, static_cast<double>(first));
    double leftUpper = left + (y0 - baseY) * leftSlope;
    double rightUpper = right + (y0 - baseY) * rightSlope;
    for (int row = first; row < end; ++row) {
        const double y1 = std::min(bottom, row + 1.0);
        const double height = y1 - y0;
        const double leftLower = left + (y1 - baseY) * leftSlope;
        const double rightLower = right + (y1 - baseY) * rightSlope;
        const RowSide l = rowSide(leftUpper, leftLower, height, leftPerWidth);
        const RowSide r = rowSide(rightUpper, rightLower, height, rightPerWidth);
        y0 = y1;
        leftUpper = leftLower;
        rightUpper = rightLower;
        // A side whose x overflows covers no height worth adding.
        if (!std::isfinite(l.lo + l.hi + r.lo + r.hi)) continue;
        // The pixels each side crosses.
        const int leftFrom = floorOf(clamped(l.lo));
        const int leftTo = ceilOf(clamped(l.hi));
        const int rightFrom = floorOf(clamped(r.lo));
        const int rightTo = ceilOf(clamped(r.hi));
        // Of a triangle across the window's edge, rows wholly outside it.
        if (rightTo <= window.from || leftFrom >= window.to) continue;
        auto* line = reinterpret_cast<uint32_t*>(bits + row * bytesPerLine);
        addLevelRow(line, {l, r, height, leftFrom, leftTo, rightFrom, rightTo}, window, colour);
    }
    markPainted(first, end);
    return true;
}

void KRAdditiveTriangles::markPainted(int first, int end) {
    if (first >= end) return;
    painted_ = true;
    firstRow_ = std::min(firstRow_, first);
    endRow_ = std::max(endRow_, end);
}

void KRAdditiveTriangles::paint(QPainter& painter, std::span<const QRect> within) const {
    if (!painted_) return;
    // Put back by hand: save() and restore() would allocate in every frame.
    const QTransform world = painter.worldTransform();
    const double opacity = painter.opacity();
    const QPainter::CompositionMode mode = painter.compositionMode();
    // Lay the picture's pixels one to one onto the device's.
    painter.setWorldTransform(QTransform::fromTranslate(origin_.x(), origin_.y()) *
                              painter.deviceTransform().inverted() * world);
    painter.setOpacity(1);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    // Only the rows painted: the rest would add nothing.
    drawImageInBands(painter, QPointF(0, firstRow_), picture_,
                     QRect(0, firstRow_, width_, endRow_ - firstRow_), {within, origin_});
    painter.setCompositionMode(mode);
    painter.setOpacity(opacity);
    painter.setWorldTransform(world);
}

void KRAdditiveTriangles::addEdge(const Edge& edge, int row) {
    const double y0 = std::max(edge.topY, static_cast<double>(row));
    const double y1 = std::min(edge.bottomY, row + 1.0);
    if (!(y0 < y1)) return;
    addClipped(edge.topX + (y0 - edge.topY) * edge.slope, edge.topX + (y1 - edge.topY) * edge.slope,
               edge.sign * (y1 - y0));
}

// Left of the picture an edge counts as running down its left border; right of
// it, an edge covers nothing inside. A piece of a nearly level edge whose x
// overflows covers no height worth adding.
void KRAdditiveTriangles::addClipped(double topX, double bottomX, double height) {
    if (!std::isfinite(topX) || !std::isfinite(bottomX)) return;
    const double width = width_;
    if (topX < 0 || bottomX < 0) {
        if (topX <= 0 && bottomX <= 0) return addSegment(0, 0, height);
        const double above = -topX / (bottomX - topX);
        if (topX < 0) {
            addSegment(0, 0, above * height);
            return addClipped(0, bottomX, (1 - above) * height);
        }
        addClipped(topX, 0, above * height);
        return addSegment(0, 0, (1 - above) * height);
    }
    if (topX >= width && bottomX >= width) return;
    if (topX > width) {
        const double above = (width - topX) / (bottomX - topX);
        return addSegment(width, bottomX, (1 - above) * height);
    }
    if (bottomX > width) {
        const double above = (width - topX) / (bottomX - topX);
        return addSegment(topX, width, above * height);
    }
    addSegment(topX, bottomX, height);
}

// One straight piece of an edge within the row, 0 ≤ x ≤ width, signed height.
void KRAdditiveTriangles::addSegment(double topX, double bottomX, double height) {
    const auto [left, right] = std::minmax(topX, bottomX);
    const int first = static_cast<int>(std::floor(left));
    const int last = static_cast<int>(std::ceil(right));
    float* cell = cells_.data();
    const auto add = [&](int i, double area) { cell[i] += static_cast<float>(height * area); };
    if (last <= first + 1) {
        // Within one cell: the part of it right of the piece's middle.
        const double middle = 0.5 * (topX + bottomX) - first;
        add(first, 1 - middle);
        add(first + 1, middle);
        touch(first, first + 1);
        return;
    }
    const double perCell = 1 / (right - left);
    const double leftFraction = left - first;
    const double firstArea = 0.5 * perCell * (1 - leftFraction) * (1 - leftFraction);
    const double rightFraction = right - last + 1;
    const double lastArea = 0.5 * perCell * rightFraction * rightFraction;
    add(first, firstArea);
    if (last == first + 2) {
        add(first + 1, 1 - firstArea - lastArea);
    } else {
        const double secondArea = perCell * (1.5 - leftFraction);
        add(first + 1, secondArea - firstArea);
        for (int i = first + 2; i < last - 1; ++i)
            add(i, perCell);
        add(last - 1, 1 - secondArea - (last - first - 3) * perCell - lastArea);
    }
    add(last, lastArea);
    touch(first, last);
}

void KRAdditiveTriangles::touch(int first, int last) {
    // Kept in order of their first cell; there are a handful at most.
    size_t i = touchedCount_++;
    for (; i > 0 && touched_[i - 1].first > first; --i)
        touched_[i] = touched_[i - 1];
    touched_[i] = {first, last};
}

// Sums the cells from the left and adds the pixel at each coverage; between
// the cells the edges touched the coverage holds, so runs are added whole.
void KRAdditiveTriangles::sweep(int row, uint32_t pixel) {
    if (touchedCount_ == 0) return;
    auto* line = reinterpret_cast<uint32_t*>(picture_.scanLine(row));
    const int width = width_;
    // Held here: a store to a cell could alias the vector itself.
    float* const cells = cells_.data();
    const PairLanes colour = pairColour(pixel);
    // Pixels outside the window take no coverage.
    const Window window{windowFrom_, windowTo_};
    const auto addSpan = [&](int from, int to, uint32_t level) {
        const int a = std::max(from, window.from);
        const int b = std::min(to, window.to);
        if (a < b) addCovered(line + a, b - a, level, pixel);
    };
    float cover = 0;
    int x = touched_[0].first;
    for (size_t k = 0; k < touchedCount_; ++k) {
        const Touched span = touched_[k];
        if (span.first > x) {
            addSpan(x, std::min(span.first, width), coverageLevel(cover));
            x = span.first;
        }
        // Every cell of the span is laid, covered or not: a branch on the
        // coverage costs more than the blend, which keeps an uncovered pixel.
        // The coverage adds up one cell after the other; the blend takes two
        // pixels at once.
        const int last = std::min(span.last, width - 1);
        for (; x < last; x += 2) {
            cover += cells[x];
            cells[x] = 0;
            const auto first = static_cast<uint16_t>(window.contains(x) ? coverageLevel(cover) : 0);
            cover += cells[x + 1];
            cells[x + 1] = 0;
            const auto second =
                static_cast<uint16_t>(window.contains(x + 1) ? coverageLevel(cover) : 0);
            addCoveredPair(line + x, first, second, colour);
        }
        if (x == last) {
            cover += cells[x];
            cells[x] = 0;
            if (window.contains(x)) line[x] = covered(line[x], coverageLevel(cover), pixel);
            ++x;
        }
        for (; x <= span.last; ++x) {
            cover += cells[x];
            cells[x] = 0;
        }
    }
    // An edge right of the picture leaves the rest of the row covered.
    if (x < width) addSpan(x, width, coverageLevel(cover));
}

} // namespace kr
