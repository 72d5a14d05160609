#pragma once

#include "Kit/FrameClock.h"

#include <QColor>
#include <QRectF>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

class QPainter;

namespace kr {

// The kit's pixel-art gem: a hexagonal double pyramid turning about its axis,
// tilted toward the viewer, lit from the upper left and shaded in whole tone
// steps with a Bayer dither between them. As a view it paints a given pose,
// a still rest pose (reduce motion), or turns by itself from the wall clock;
// other views paint the same gem with the static operations.
class VXDiamond final : public QWidget {
public:
    struct Pose {
        double spin = 0.55;
        double bob = 0;      // -1…1, positive moves down by up to 0.05 of the gem size
        double halo = 1;     // 0…3, 0 paints none
        double haloSize = 1; // 0.5…1.35
        double breath = 1;   // gem size factor, 0.5…1.4

        // Every field finite and in its range; a non-finite one takes the rest value.
        Pose clamped() const;
        bool operator==(const Pose&) const = default;
    };

    struct Spin {
        double phase = 0; // radians, within ±2π

        // Turns by min(dt, 0.1)·2π/period·rate; ignores a dt that is not a
        // finite positive number, a non-finite rate and a period not above 0.
        void advance(double dt, double rate, double period);
        bool operator==(const Spin&) const = default;
    };

    struct V {
        double x = 0, y = 0, z = 0;
    };
    struct Face {
        std::array<V, 3> pts; // turned and tilted
        V normal;             // unit, outward
        double depth = 0;     // the centroid's z
    };
    // A face's shade: tone step 0…2 and how far it is toward the next one.
    struct Tone {
        int level = 0;
        double frac = 0;
    };
    // Opacities of the black and the white overlay of a tone step.
    struct Overlay {
        double black, white;
    };
    struct Tips {
        double top, bot;
    };

    // Constants, computed once.
    static const V& light();
    static const std::array<double, 16>& bayer();
    static const std::array<Overlay, 4>& tones();
    static const Tips& tips();
    static double tipOffset();

    // The faces that face the viewer at this turn, farthest first.
    static std::vector<Face> visibleFaces(double spin);
    static Tone toneOf(const V& normal);
    // The cells of the px grid (anchored at the origin) over the bounds whose
    // Bayer threshold is below frac, each row's runs merged; none at 0.02 or less.
    static std::vector<QRectF> ditherCells(const QRectF& bounds, double px, double frac);

    // Paints one gem in the area from the painter's origin to size. Does not clamp.
    static void draw(QPainter& painter, QSizeF size, double spin, double bob, const QColor& tint,
                     bool floor, double halo, double haloSize, double breath, double pixelScale,
                     std::optional<double> axisX, bool radialHalo);
    // Where to paint for the tips' midpoint to sit at center, `height` apart;
    // a null rectangle for a height not above 0 or a non-finite centre.
    static QRectF frame(QPointF center, double height, double pixelScale);
    // All a gem in this frame can paint in any clamped pose, with a margin.
    static QRectF arrivalRect(const QRectF& frame);

    VXDiamond(const QColor& tint, double period, bool floorShadow, std::optional<Pose> pose,
              FrameClock& clock = FrameClock::main(), QWidget* parent = nullptr);

    bool animating() const { return static_cast<bool>(ticks_); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool turnsByItself() const;

    QColor tint_;
    double period_;
    bool floorShadow_;
    std::optional<Pose> pose_;
    FrameClock& clock_;
    Subscription ticks_;
    std::optional<double> wallSeconds_; // of the last tick
};

} // namespace kr
