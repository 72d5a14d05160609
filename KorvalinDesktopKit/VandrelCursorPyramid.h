#pragma once

#include "KorvalinDesktopKit/VandrelCursorGlow.h"

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <array>
#include <optional>

class QPainter;

namespace kr {

// The pointer's shape: a four-sided pyramid seen at an angle, its apex on the
// hot spot, shaded in four dithered tones. The overlay animates the three
// numbers; the palette comes from the gem atlas when it loaded.
struct VandrelCursorPyramid {
    using Entry = std::array<int, 3>;
    using Palette = std::array<Entry, 4>;

    double yaw = 0.7;
    double morph = 0;
    double surfaceMorph = 0;
    std::array<double, 3> trackRGB{1.0, 209.0 / 255.0, 77.0 / 255.0};

    static constexpr std::array<int, 16> bayer{0, 8,  2, 10, 12, 4, 14, 6,
                                               3, 11, 1, 9,  15, 7, 13, 5};
    static constexpr Palette builtInPalette{
        {{66, 54, 20}, {143, 117, 43}, {255, 209, 77}, {255, 228, 151}}};

    // A palette entry as the pointer shows it in this pose (also the sparks' and glow's colour).
    QColor color(const Entry& entry, double alpha) const;
    // A point of the model plane in drawing coordinates; the apex (0, -14) is always (0, 0).
    QPointF project(double x, double y) const;

    // Corner i of the base, in the horizontal model plane (x, z).
    QPointF baseCorner(int i) const;
    // The faces in painting order: back to front by their corners' depth.
    std::array<int, 4> faceOrder() const;
    // Brightness of face f, 0...1, and the palette index of its flat fill.
    double faceLight(int face) const;
    int flatTone(int face) const;
    QPainterPath faceOutline(int face) const;

    // Paints at the origin of the painter (the hot spot). A glow, when given,
    // lies beneath the flat fills.
    void draw(QPainter& painter, const std::optional<VandrelGlow>& glow = std::nullopt) const;

private:
    std::array<QColor, 4> colors() const;
    void drawDither(QPainter& painter, int face, const std::array<QColor, 4>& tones) const;
};

} // namespace kr
