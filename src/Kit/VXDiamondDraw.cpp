#include "Kit/GaussianBlur.h"
#include "Kit/VXDiamond.h"
#include "Theme/VX.h"

#include <QBrush>
#include <QPainter>
#include <QRadialGradient>
#include <QRgba64>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace kr {

namespace {

using V = VXDiamond::V;

constexpr double kTilt = 0.3;
constexpr double kGirdleRadius = 0.66;
constexpr double kGirdleY = 0.12;
constexpr double kTopTip = 0.95;
constexpr double kBottomTip = -1.3;
constexpr double kScale = 0.335;      // points per model unit, per point of gem size
constexpr double kEye = 4;            // model units in front of the centre
constexpr double kLeastDither = 0.02; // a tone this close to its step shows no cells
constexpr int kMostCellPixels = 16;   // keeps each kept texture within 64 x 64 pixels

V sub(V a, V b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dot(V a, V b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V cross(V a, V b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Turned about the vertical axis by spin, then tilted toward the viewer.
V transformed(V p, double spin) {
    const double x1 = p.x * std::cos(spin) + p.z * std::sin(spin);
    const double z1 = -p.x * std::sin(spin) + p.z * std::cos(spin);
    return {x1, p.y * std::cos(kTilt) - z1 * std::sin(kTilt),
            p.y * std::sin(kTilt) + z1 * std::cos(kTilt)};
}

// The tint under a tone step's black and white overlays, as one colour.
QColor shaded(const QColor& tint, const VXDiamond::Overlay& overlay) {
    auto mix = [&](double c) {
        c *= 1 - overlay.black;
        return c * (1 - overlay.white) + overlay.white;
    };
    return QColor::fromRgbF(float(mix(tint.redF())), float(mix(tint.greenF())),
                            float(mix(tint.blueF())), tint.alphaF());
}

// A triangle cut to a rectangle: at most one corner more per side cut.
struct Clipped {
    std::array<QPointF, 7> points;
    int count = 0;
};

// The triangle cut to the rectangle, one edge of it at a time.
Clipped clipped(const std::array<QPointF, 3>& triangle, const QRectF& rect) {
    struct Edge {
        int axis; // 0: x, 1: y
        double limit;
        bool keepAbove;
    };
    const Edge edges[] = {{0, rect.left(), true},
                          {0, rect.right(), false},
                          {1, rect.top(), true},
                          {1, rect.bottom(), false}};
    Clipped polygon;
    std::copy(triangle.begin(), triangle.end(), polygon.points.begin());
    polygon.count = 3;
    for (const Edge& edge : edges) {
        auto coord = [&](QPointF p) { return edge.axis == 0 ? p.x() : p.y(); };
        auto inside = [&](QPointF p) {
            return edge.keepAbove ? coord(p) >= edge.limit : coord(p) <= edge.limit;
        };
        Clipped kept;
        for (int i = 0; i < polygon.count; ++i) {
            const QPointF from = polygon.points[size_t(i)];
            const QPointF to = polygon.points[size_t((i + 1) % polygon.count)];
            if (inside(from)) kept.points[size_t(kept.count++)] = from;
            if (inside(from) != inside(to)) {
                const double t = (edge.limit - coord(from)) / (coord(to) - coord(from));
                kept.points[size_t(kept.count++)] = from + t * (to - from);
            }
        }
        polygon = kept;
        if (polygon.count == 0) break;
    }
    return polygon;
}

// The visible faces at a turn, farthest first, without allocating: at most 12.
struct FaceList {
    std::array<VXDiamond::Face, 12> faces;
    size_t count = 0;
    const VXDiamond::Face* begin() const { return faces.data(); }
    const VXDiamond::Face* end() const { return faces.data() + count; }
};

// The tint's four tone colours as brushes, made again only for another tint:
// a brush made from a colour allocates.
const std::array<QBrush, 4>& toneBrushes(const QColor& tint) {
    struct Kept {
        QRgba64 tint;
        std::array<QBrush, 4> brushes;
        bool made = false;
    };
    thread_local Kept kept;
    if (!kept.made || kept.tint != tint.rgba64()) {
        for (size_t k = 0; k < kept.brushes.size(); ++k)
            kept.brushes[k] = QBrush(shaded(tint, VXDiamond::tones()[k]));
        kept.tint = tint.rgba64();
        kept.made = true;
    }
    return kept.brushes;
}

// The radial halo at full strength, kept per tint and laid scaled and faded:
// a gradient of another strength in every frame would allocate in the raster
// engine's gradient cache.
const QImage& radialHaloImage(const QColor& tint) {
    constexpr int kRadius = 64;
    struct Kept {
        QRgba64 tint;
        QImage image;
    };
    thread_local Kept kept;
    if (!kept.image.isNull() && kept.tint == tint.rgba64()) return kept.image;
    kept.tint = tint.rgba64();
    kept.image = QImage(2 * kRadius, 2 * kRadius, QImage::Format_ARGB32_Premultiplied);
    kept.image.fill(Qt::transparent);
    QPainter p(&kept.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPointF centre(kRadius, kRadius);
    QRadialGradient glow(centre, kRadius);
    glow.setColorAt(0, VX::withOpacity(tint, 1));
    glow.setColorAt(1, VX::withOpacity(tint, 0));
    p.setBrush(glow);
    p.drawEllipse(centre, kRadius, kRadius);
    return kept.image;
}

void paintBlurredHalo(QPainter& painter, QPointF centre, double gemSize, const QColor& tint) {
    const double sigma = 0.1 * gemSize;
    const QRectF ellipse(centre.x() - 0.22 * gemSize, centre.y() - 0.28 * gemSize, 0.44 * gemSize,
                         0.56 * gemSize);
    const QRectF area = ellipse.adjusted(-3 * sigma, -3 * sigma, 3 * sigma, 3 * sigma);
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (area.size() * dpr).toSize() + QSize(1, 1);
    if (pixels.width() > 4096 || pixels.height() > 4096) return; // nothing sensible to blur
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.translate(-area.topLeft());
        p.setPen(Qt::NoPen);
        p.setBrush(VX::withOpacity(tint, 0.22));
        p.drawEllipse(ellipse);
    }
    QImage blurred = gaussianBlurred(layer, sigma * dpr);
    blurred.setDevicePixelRatio(dpr);
    painter.drawImage(area.topLeft(), blurred);
}

} // namespace

const V& VXDiamond::light() {
    static const V direction = [] {
        const V raw{-0.45, 0.8, 0.55};
        const double length = std::sqrt(dot(raw, raw));
        return V{raw.x / length, raw.y / length, raw.z / length};
    }();
    return direction;
}

const std::array<double, 16>& VXDiamond::bayer() {
    static const std::array<double, 16> thresholds = [] {
        constexpr int m[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
        std::array<double, 16> t;
        for (int k = 0; k < 16; ++k)
            t[size_t(k)] = (m[k] + 0.5) / 16;
        return t;
    }();
    return thresholds;
}

const std::array<VXDiamond::Overlay, 4>& VXDiamond::tones() {
    static const std::array<Overlay, 4> steps{{{0.74, 0}, {0.44, 0}, {0, 0}, {0, 0.42}}};
    return steps;
}

const VXDiamond::Tips& VXDiamond::tips() {
    static const Tips t{kTopTip * std::cos(kTilt) * kEye / (kEye - kTopTip * std::sin(kTilt)),
                        -kBottomTip * std::cos(kTilt) * kEye /
                            (kEye - kBottomTip * std::sin(kTilt))};
    return t;
}

double VXDiamond::tipOffset() {
    static const double offset = (tips().bot - tips().top) * 0.5 * kScale;
    return offset;
}

namespace {

FaceList facesFacingTheViewer(double spin) {
    V girdle[6];
    for (int i = 0; i < 6; ++i) {
        const double a = 2 * std::numbers::pi * i / 6;
        girdle[i] =
            transformed({kGirdleRadius * std::cos(a), kGirdleY, kGirdleRadius * std::sin(a)}, spin);
    }
    const V top = transformed({0, kTopTip, 0}, spin);
    const V bottom = transformed({0, kBottomTip, 0}, spin);

    FaceList list;
    auto add = [&](V p0, V p1, V p2) {
        V normal = cross(sub(p1, p0), sub(p2, p0));
        const double length = std::max(std::sqrt(dot(normal, normal)), 1e-9);
        normal = {normal.x / length, normal.y / length, normal.z / length};
        const V centroid{(p0.x + p1.x + p2.x) / 3, (p0.y + p1.y + p2.y) / 3,
                         (p0.z + p1.z + p2.z) / 3};
        if (dot(normal, centroid) < 0) normal = {-normal.x, -normal.y, -normal.z};
        if (normal.z > 0) list.faces[list.count++] = {{p0, p1, p2}, normal, centroid.z};
    };
    for (int i = 0; i < 6; ++i) {
        const int j = (i + 1) % 6;
        add(top, girdle[i], girdle[j]);
        add(bottom, girdle[j], girdle[i]);
    }
    // Stable, in place: std::stable_sort would allocate.
    for (size_t i = 1; i < list.count; ++i)
        for (size_t k = i; k > 0 && list.faces[k].depth < list.faces[k - 1].depth; --k)
            std::swap(list.faces[k], list.faces[k - 1]);
    return list;
}

// Calls run(QRectF) for each of ditherCells()'s cells, in its order.
template <class Run>
void forEachDitherCell(const QRectF& bounds, double px, double frac, Run&& run) {
    if (!(frac > kLeastDither) || !(px > 0)) return;
    const auto firstRow = int64_t(std::floor(bounds.top() / px));
    const auto endRow = int64_t(std::ceil(bounds.bottom() / px));
    const auto firstColumn = int64_t(std::floor(bounds.left() / px));
    const auto endColumn = int64_t(std::ceil(bounds.right() / px));
    for (int64_t y = firstRow; y < endRow; ++y) {
        int64_t runStart = 0;
        bool inRun = false;
        for (int64_t x = firstColumn; x <= endColumn; ++x) {
            const bool taken =
                x < endColumn && VXDiamond::bayer()[size_t((y & 3) * 4 + (x & 3))] < frac;
            if (taken && !inRun) {
                runStart = x;
                inRun = true;
            } else if (!taken && inRun) {
                run(QRectF(double(runStart) * px, double(y) * px, double(x - runStart) * px, px));
                inRun = false;
            }
        }
    }
}

// Lays the dither cells that the triangle covers in the painter's brush. The
// raster engine clips aliased: each cell is cut with the triangle instead, so
// its edges on it are antialiased too. The cells do not overlap, so one at a
// time paints what one path of them would.
void fillCutCells(QPainter& painter, const std::array<QPointF, 3>& corners, double px,
                  double frac) {
    const auto [left, right] = std::minmax({corners[0].x(), corners[1].x(), corners[2].x()});
    const auto [top, bottom] = std::minmax({corners[0].y(), corners[1].y(), corners[2].y()});
    forEachDitherCell(QRectF(QPointF(left, top), QPointF(right, bottom)), px, frac,
                      [&](const QRectF& run) {
                          const Clipped cell = clipped(corners, run);
                          if (cell.count >= 3)
                              painter.drawConvexPolygon(cell.points.data(), cell.count);
                      });
}

// How many of the Bayer cells a tone's fraction takes.
int ditherCount(double frac) {
    if (!(frac > kLeastDither)) return 0;
    const auto& t = VXDiamond::bayer();
    return int(std::count_if(t.begin(), t.end(), [frac](double b) { return b < frac; }));
}

// The device pixels per dither cell when each cell is a whole square of them
// on the device's grid: then a texture of the pattern lays exactly the cells.
std::optional<int> wholeCellPixels(const QPainter& painter, double px) {
    const QTransform t = painter.deviceTransform();
    const double n = px * t.m11();
    if (t.type() > QTransform::TxScale || t.m11() != t.m22() || !(n >= 1) || n > kMostCellPixels ||
        n != std::round(n) || t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy()))
        return std::nullopt;
    return int(n);
}

// The tone's dither pattern as a texture of 4 x 4 cells of n device pixels,
// kept per tint and cell size: a frame makes none.
const QBrush& ditherBrush(const QColor& tint, size_t level, int count, int n) {
    struct Kept {
        QRgba64 tint;
        int n = 0;
        std::array<std::array<QBrush, 17>, 4> brushes;
    };
    thread_local Kept kept;
    if (kept.n != n || kept.tint != tint.rgba64()) kept = Kept{tint.rgba64(), n, {}};
    QBrush& brush = kept.brushes[level][size_t(count)];
    if (brush.style() == Qt::NoBrush) {
        QImage texture(4 * n, 4 * n, QImage::Format_ARGB32_Premultiplied);
        texture.fill(Qt::transparent);
        const QRgb colour = shaded(tint, VXDiamond::tones()[level]).rgba();
        const QRgb premultiplied = qPremultiply(colour);
        // The thresholds are (rank + 0.5) / 16: a cell is taken when its rank is below count.
        for (int y = 0; y < 4 * n; ++y)
            for (int x = 0; x < 4 * n; ++x)
                if (VXDiamond::bayer()[size_t((y / n) * 4 + x / n)] * 16 < count)
                    texture.setPixel(x, y, premultiplied);
        brush = QBrush(texture);
    }
    return brush;
}

// Fills the triangle with the texture laid from the logical origin, in device
// pixels and in bands of 16 whole rows: the raster engine hands a texture
// under a scaled transform, or a fill of many spans (an antialiased band of
// 32 rows already), to its slow, threaded path.
void fillInDevicePixels(QPainter& painter, const std::array<QPointF, 3>& corners,
                        const QBrush& texture) {
    constexpr double kBandRows = 16;
    const QTransform world = painter.worldTransform();
    const QTransform device = painter.deviceTransform();
    const QPointF origin = painter.brushOrigin();
    const double ratio = painter.device()->devicePixelRatioF();
    const std::array<QPointF, 3> pixels{device.map(corners[0]), device.map(corners[1]),
                                        device.map(corners[2])};
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    painter.setBrushOrigin(QPointF(device.dx(), device.dy()));
    painter.setBrush(texture);
    const auto [left, right] = std::minmax({pixels[0].x(), pixels[1].x(), pixels[2].x()});
    const auto [top, bottom] = std::minmax({pixels[0].y(), pixels[1].y(), pixels[2].y()});
    for (double band = std::floor(top); band < bottom; band += kBandRows) {
        const Clipped part = clipped(pixels, QRectF(left - 1, band, right - left + 2, kBandRows));
        if (part.count >= 3) painter.drawConvexPolygon(part.points.data(), part.count);
    }
    painter.setBrushOrigin(origin);
    painter.setWorldTransform(world);
}

} // namespace

std::vector<VXDiamond::Face> VXDiamond::visibleFaces(double spin) {
    const FaceList list = facesFacingTheViewer(spin);
    return {list.begin(), list.end()};
}

VXDiamond::Tone VXDiamond::toneOf(const V& normal) {
    const double lambert = std::max(0.0, dot(normal, light()));
    const double v = std::min(0.9 * lambert + 0.1, 0.999);
    const int level = int(std::trunc(3 * v));
    return {level, 3 * v - level};
}

std::vector<QRectF> VXDiamond::ditherCells(const QRectF& bounds, double px, double frac) {
    std::vector<QRectF> cells;
    forEachDitherCell(bounds, px, frac, [&](const QRectF& cell) { cells.push_back(cell); });
    return cells;
}

void VXDiamond::draw(QPainter& painter, QSizeF size, double spin, double bob, const QColor& tint,
                     bool floor, double halo, double haloSize, double breath, double pixelScale,
                     std::optional<double> axisX, bool radialHalo) {
    const double w = size.width(), h = size.height();
    const double s = std::min(w, h);
    const double gemSize = s * breath;
    // Nothing sensible to paint, and no loop may run away on it.
    if (!(s > 0) || !std::isfinite(s) || !(gemSize > 0) || !std::isfinite(gemSize)) return;
    const double scale = kScale * gemSize;
    double cx = w / 2;
    if (axisX)
        cx = *axisX;
    else if (pixelScale > 0)
        cx = std::round(w * pixelScale * 0.5) / pixelScale;
    const double cy = h / 2 - 0.06 * s + (s - gemSize) * tipOffset() + 0.05 * bob * gemSize;

    // Put back by hand: save() and restore() would allocate in every frame.
    const QPainter::RenderHints hints = painter.renderHints();
    const QPen pen = painter.pen();
    const QBrush brush = painter.brush();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (floor) {
        const double u = (bob + 1) / 2;
        const double width = (0.34 + 0.08 * u) * gemSize, height = 0.07 * gemSize;
        painter.setBrush(VX::withOpacity(tint, 0.3 - 0.12 * u));
        painter.drawEllipse(QPointF(cx, 0.86 * h), width / 2, height / 2);
    }
    const QPointF haloCentre(cx, cy - 0.02 * gemSize);
    if (radialHalo && halo > 0) {
        const double r = 0.34 * haloSize * gemSize;
        const double opacity = painter.opacity();
        painter.setOpacity(opacity * std::min(0.22 * halo, 1.0));
        // Sampled plainly: the raster engine hands a smooth scaling to its
        // thread pool, which allocates; the glow is too soft to show it.
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRectF(haloCentre.x() - r, haloCentre.y() - r, 2 * r, 2 * r),
                          radialHaloImage(tint));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity);
    } else if (!radialHalo) {
        paintBlurredHalo(painter, haloCentre, gemSize, tint);
    }

    double px = std::max(s / 24, 1.0);
    if (pixelScale > 0) px = std::max(std::round(px * pixelScale), 1.0) / pixelScale;
    auto project = [&](const V& p) {
        const double k = kEye / (kEye - p.z);
        return QPointF(cx + scale * p.x * k, cy - scale * p.y * k);
    };
    // Polygons, not paths, and brushes kept per tint: a frame of a spinning
    // gem allocates nothing for its faces.
    const std::array<QBrush, 4>& brushes = toneBrushes(tint);
    const std::optional<int> wholeCells = wholeCellPixels(painter, px);
    for (const Face& face : facesFacingTheViewer(spin)) {
        const std::array<QPointF, 3> corners{project(face.pts[0]), project(face.pts[1]),
                                             project(face.pts[2])};
        const Tone tone = toneOf(face.normal);
        painter.setBrush(brushes[size_t(tone.level)]);
        painter.drawConvexPolygon(corners.data(), int(corners.size()));
        if (wholeCells) {
            if (const int count = ditherCount(tone.frac); count > 0)
                fillInDevicePixels(painter, corners,
                                   ditherBrush(tint, size_t(tone.level + 1), count, *wholeCells));
            continue;
        }
        painter.setBrush(brushes[size_t(tone.level + 1)]);
        fillCutCells(painter, corners, px, tone.frac);
    }
    painter.setBrush(brush);
    painter.setPen(pen);
    painter.setRenderHints(hints, true);
    painter.setRenderHints(~hints, false);
}

QRectF VXDiamond::frame(QPointF center, double height, double pixelScale) {
    if (!(height > 0) || !std::isfinite(center.x()) || !std::isfinite(center.y())) return {};
    const double side = height / (kScale * (tips().top + tips().bot));
    double y = center.y() - side * (tipOffset() + 0.44);
    double x = center.x() - side / 2;
    if (pixelScale > 0) {
        x = std::round(center.x() * pixelScale) / pixelScale -
            std::round(side * pixelScale * 0.5) / pixelScale;
        y = std::round(y * pixelScale) / pixelScale;
    }
    return {x, y, side, side};
}

QRectF VXDiamond::arrivalRect(const QRectF& frame) {
    const double s = std::min(frame.width(), frame.height());
    const double m = kScale * 1.4 * s;
    const double haloReach = (0.34 / kScale) * 1.35;
    const double halfWidth = m * haloReach + 2;
    const double halfHeight =
        m * ((tips().bot - tips().top) / 2 + haloReach + 0.02 / kScale + 0.05 / kScale) + 2;
    const QPointF centre(frame.center().x(), frame.center().y() - 0.06 * s + s * tipOffset());
    return {centre.x() - halfWidth, centre.y() - halfHeight, 2 * halfWidth, 2 * halfHeight};
}

} // namespace kr
