/*
 * Turns the pose, that is yaw and the two morphs, into a small shaded pyramid. baseCorner() places
 * the base, project() maps the model to drawing coordinates, and faceOutline() joins the two into
 * a triangle per face. draw() paints the optional glow, then the faces from back to front, laying
 * a dithered picture over each flat fill. Everything is computed from the current fields, so a
 * changed pose needs no other call before drawing.
 */
#include "KorvalinDesktopKit/VandrelCursorPyramid.h"

#include "KorvalinDesktopKit/GemAtlas.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace kr {
namespace {

constexpr double halfPi = std::numbers::pi / 2;

VandrelCursorPyramid::Palette paletteInUse() {
    const auto& atlas = GemAtlas::data();
    if (!atlas) return VandrelCursorPyramid::builtInPalette;
    VandrelCursorPyramid::Palette palette{};
    for (size_t i = 0; i < palette.size(); ++i)
        for (size_t c = 0; c < 3; ++c)
            palette[i][c] = static_cast<int>(atlas->palette[i][c]);
    return palette;
}

} // namespace

// Blends the entry towards trackRGB by surfaceMorph, using the entry's red as its brightness. Of
// the built-in tones just the last has blue above 100 and gets the lift: fully blended, its green
// is 0.25 + 0.75 * 1 * 209/255, about 0.86.
QColor VandrelCursorPyramid::color(const Entry& entry, double alpha) const {
    const double lift = entry[2] > 100 ? 0.25 : 0;
    const double red = entry[0] / 255.0;
    std::array<double, 3> mixed{};
    for (size_t c = 0; c < 3; ++c) {
        const double base = entry[c] / 255.0;
        const double tinted = lift + (1 - lift) * red * trackRGB[c];
        mixed[c] = base + surfaceMorph * (tinted - base);
    }
    const double luma = 0.2126 * mixed[0] + 0.7152 * mixed[1] + 0.0722 * mixed[2];
    const double sum = morph + surfaceMorph;
    // With both morphs at 0 the colour is nearly grey, at 0.22 of its saturation; from a sum of 1
    // it is full.
    const double saturation = sum >= 0 ? std::min(sum, 1.0) * 0.78 + 0.22 : 0.22;
    const auto channel = [&](size_t c) {
        return std::clamp(luma + saturation * (mixed[c] - luma), 0.0, 1.0);
    };
    return QColor::fromRgbF(static_cast<float>(channel(0)), static_cast<float>(channel(1)),
                            static_cast<float>(channel(2)),
                            static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
}

QPointF VandrelCursorPyramid::project(double x, double y) const {
    const double scale = 1 - 0.22 * morph;
    const double X = scale * x;
    // Moves the apex to the origin, where both the rotated and the sheared form give (0, 0), so
    // the tip stays on the hot spot in any pose. The base centre (0, 8) lands at (0, 22) with no
    // morph and near (15.6, -15.6) with morph 1.
    const double Y = y + 14;
    const double theta = -2.356194490192345 * morph;
    const QPointF rotated(std::cos(theta) * X - std::sin(theta) * Y,
                          std::sin(theta) * X + std::cos(theta) * Y);
    const QPointF sheared(0.36 * Y - 0.06 * x, 1.9 * x + 0.42 * Y);
    return rotated + surfaceMorph * (sheared - rotated);
}

QPointF VandrelCursorPyramid::baseCorner(int i) const {
    const double a = yaw + i * halfPi;
    return {12 * std::cos(a), 12 * std::sin(a)};
}

std::array<int, 4> VandrelCursorPyramid::faceOrder() const {
    std::array<int, 4> order{0, 1, 2, 3};
    // The & 3 joins the last corner to the first. At yaw 0.7 the sums are about 16.9, 1.5, -16.9
    // and -1.5, so the order is 2, 3, 1, 0.
    const auto depth = [this](int f) { return baseCorner(f).y() + baseCorner((f + 1) & 3).y(); };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return depth(a) < depth(b); });
    return order;
}

double VandrelCursorPyramid::faceLight(int face) const {
    return (std::cos(yaw + (face + 0.5) * halfPi - 0.8) + 1) / 2;
}

int VandrelCursorPyramid::flatTone(int face) const {
    // The factor 3.99 keeps full light within index 3. Face 0 at yaw 0.7 has light 0.887, which
    // gives 3.54 and so tone 3.
    return std::min(static_cast<int>(std::floor(faceLight(face) * 3.99)), 3);
}

QPainterPath VandrelCursorPyramid::faceOutline(int face) const {
    const auto cornerPoint = [this](int i) {
        const QPointF corner = baseCorner(i);
        // Tilts the base: with a radius of 12, corner heights run from 3.68 to 12.32 around 8.
        return project(corner.x(), 8 - 0.36 * corner.y());
    };
    QPainterPath outline;
    outline.setFillRule(Qt::WindingFill);
    outline.moveTo(0, 0);
    outline.lineTo(cornerPoint(face));
    outline.lineTo(cornerPoint((face + 1) & 3));
    outline.closeSubpath();
    return outline;
}

std::array<QColor, 4> VandrelCursorPyramid::colors() const {
    const Palette palette = paletteInUse();
    std::array<QColor, 4> tones;
    for (size_t i = 0; i < tones.size(); ++i)
        tones[i] = color(palette[i], 1);
    return tones;
}

void VandrelCursorPyramid::draw(QPainter& painter, const std::optional<VandrelGlow>& glow) const {
    const auto tones = colors();
    const auto order = faceOrder();
    if (glow) {
        QPainterPath silhouette;
        silhouette.setFillRule(Qt::WindingFill);
        for (int face : order)
            silhouette.addPath(faceOutline(face));
        drawVandrelGlow(painter, silhouette, *glow);
    }
    for (int face : order) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillPath(faceOutline(face), tones[flatTone(face)]);
        painter.restore();
        drawDither(painter, face, tones);
    }
}

// One-point cells in four tones, rising a quarter step from the face's top to
// its bottom; laid as one picture of a pixel per cell under the face's outline,
// which costs far less than filling the cells as paths.
void VandrelCursorPyramid::drawDither(QPainter& painter, int face,
                                      const std::array<QColor, 4>& tones) const {
    const QPainterPath outline = faceOutline(face);
    const QRectF box = outline.boundingRect();
    const double light = faceLight(face);
    const int top = static_cast<int>(std::floor(box.top()));
    const int bottom = static_cast<int>(std::ceil(box.bottom()));
    const int left = static_cast<int>(std::floor(box.left()));
    const int right = static_cast<int>(std::ceil(box.right()));
    std::array<QRgb, 4> pixels;
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = qPremultiply(tones[i].rgba());
    // One more each way because both loops include their end, which also keeps the image from
    // being empty.
    QImage cells(right - left + 1, bottom - top + 1, QImage::Format_ARGB32_Premultiplied);
    for (int y = top; y <= bottom; ++y) {
        auto* line = reinterpret_cast<QRgb*>(cells.scanLine(y - top));
        for (int x = left; x <= right; ++x) {
            // For light 0.887 v is 2.37 at the top, where 6 of 16 cells take tone 3 and the rest
            // tone 2; at the bottom it is 2.62 and 10 cells do.
            const double v = std::clamp(light * 2.45 + 0.2 +
                                            ((y - box.top()) / std::max(box.height(), 1.0)) * 0.25,
                                        0.0, 3.0);
            int tone = static_cast<int>(std::floor(v));
            // Indexed by drawing coordinates, not by image column, so the pattern stays put when
            // the face's box moves. The mask also gives 0 to 3 for negative ones.
            const double threshold = (bayer[(x & 3) + 4 * (y & 3)] + 0.5) / 16;
            if (threshold < v - tone) ++tone;
            line[x - left] = pixels[static_cast<size_t>(std::min(tone, 3))];
        }
    }
    painter.save();
    painter.setClipPath(outline, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawImage(QPointF(left, top), cells);
    painter.restore();
}

} // namespace kr
