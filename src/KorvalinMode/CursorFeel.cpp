/*
 * Paints one frame of the play cursor: first the line in two pieces around the gem's tip, then the
 * gem. The gem takes one of three ways, by the entrance mask for its age: left out when the mask
 * is empty, drawn through it as a clip, or drawn directly when there is none. The functions here
 * keep nothing between frames; position, pose and age come from the caller.
 */
#include "KorvalinMode/CursorFeel.h"

#include "Kit/BandedFill.h"
#include "Theme/VX.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kr {

namespace {

constexpr double kLineWidth = 1.5;
constexpr double kLineOpacity = 0.55;
constexpr double kMaskCell = 2;

void drawLine(QPainter& painter, const CursorFeel::Layout& layout, double height,
              const QColor& tint) {
    const QColor colour = VX::withOpacity(tint, kLineOpacity);
    const double x0 = layout.tip.x() - kLineWidth / 2;
    // Both ends are held within the stage: with height 100, tip at 40 and gap 10 the pieces are 0
    // to 30 and 50 to 100. A tip far above the stage gives an empty upper piece and a whole lower
    // one.
    const double upper = std::clamp(layout.tip.y() - layout.lineGap, 0.0, height);
    const double lowerTop = std::clamp(layout.tip.y() + layout.lineGap, 0.0, height);
    fillInBands(painter, QRectF(x0, 0, kLineWidth, upper), colour);
    fillInBands(painter, QRectF(x0, lowerTop, kLineWidth, height - lowerTop), colour);
}

void drawGem(QPainter& painter, const QRectF& frame, const QColor& tint,
             const VXDiamond::Pose& pose, double displayScale) {
    // Written as a negated test so that a NaN size is turned away too.
    if (!(frame.width() > 0 && frame.height() > 0) || !std::isfinite(frame.x()) ||
        !std::isfinite(frame.y()))
        return;
    const VXDiamond::Pose p = pose.clamped();
    painter.translate(frame.topLeft());
    VXDiamond::draw(painter, frame.size(), p.spin, p.bob, tint, false, p.halo, p.haloSize, p.breath,
                    displayScale, CursorFeel::axisX(frame.width(), displayScale), true);
}

} // namespace

// Rounds the middle down to a whole device pixel: a width of 25 gives 12 at scale 1 and 12.5 at
// scale 2. A scale that is zero, negative or NaN gives the plain middle and avoids the division.
double CursorFeel::axisX(double frameWidth, double displayScale) {
    if (!(displayScale > 0)) return frameWidth / 2;
    return std::floor(frameWidth * displayScale * 0.5) / displayScale;
}

void CursorFeel::draw(QPainter& painter, const Layout& layout, double height, const QColor& tint,
                      const VXDiamond::Pose& pose, double age, double displayScale) {
    if (layout.showsLine && !layout.suppressLine) drawLine(painter, layout, height, tint);

    std::optional<QPainterPath> mask = VXDitherIn::mask(age, VXDiamond::arrivalRect(layout.frame),
                                                        layout.frame.topLeft(), kMaskCell);
    if (mask && mask->isEmpty()) return;
    if (!mask) {
        // Put back by hand: save() and restore() would allocate in every frame.
        const QTransform world = painter.worldTransform();
        drawGem(painter, layout.frame, tint, pose, displayScale);
        painter.setWorldTransform(world);
        return;
    }
    painter.save();
    // Where cells running the same way overlap, the winding rule keeps them filled; odd-even would
    // leave holes.
    mask->setFillRule(Qt::WindingFill);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(*mask, Qt::IntersectClip);
    drawGem(painter, layout.frame, tint, pose, displayScale);
    painter.restore();
}

} // namespace kr
