/*
 * Draws a cubic transfer curve with its four points and lets the mouse move them. The widget holds
 * no curve of its own: painting and dragging both read it afresh through the binding. A press or a
 * move with the left button held goes to dragChanged, which settles on a point once, keeps it in
 * dragging_ until release, and writes back a newly built curve at each step. Curve coordinates
 * have y pointing up while the widget's points down, so drawing and dragging both flip y.
 */
#include "Views/Shapes/BezierCurveEditor.h"

#include "State/UIPrefKey.h"
#include "Theme/VX.h"
#include "Views/Controls/ViewColors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kr {

namespace {

using ViewColors::grey;

using Point = BezierTransfer::Point;

// The ramp is this many flat strips at any width, so a wide editor costs no more table lookups
// than a narrow one.
constexpr int kRampStrips = 64;

// The order must match DragTarget, because dragChanged casts an index into this array to a target
// and back.
std::array<Point, 4> pointsOf(const BezierTransfer& curve) {
    return {curve.p0(), curve.p1(), curve.p2(), curve.p3()};
}

} // namespace

BezierCurveEditor::BezierCurveEditor(Binding curve, QColor lineColor, QWidget* parent)
    : QWidget(parent), curve_(std::move(curve)), lineColor_(lineColor) {
}

void BezierCurveEditor::setGradient(QColor left, std::function<QColor()> right) {
    showGradient_ = true;
    gradientLeft_ = left;
    gradientRight_ = std::move(right);
    update();
}

// Calls the right colour's function each time, so a style is a momentary reading; without a
// function the right colour is white.
BezierCurveEditor::Style BezierCurveEditor::style() const {
    return {lineColor_, showGradient_, gradientLeft_,
            gradientRight_ ? gradientRight_() : QColor(Qt::white)};
}

void BezierCurveEditor::drawEditor(QPainter& p, QSizeF size, const Style& style,
                                   const BezierTransfer& curve) {
    const double w = size.width(), h = size.height();
    // Maps the unit square to the widget with y = 1 at the top edge: at a height of 160, y = 0.25
    // lands at 120.
    const auto at = [w, h](Point pt) { return QPointF(pt.x * w, (1 - pt.y) * h); };
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(grey(0.15), 0.5));
    for (double f : {0.25, 0.5, 0.75}) {
        p.drawLine(QPointF(f * w, 0), QPointF(f * w, h));
        p.drawLine(QPointF(0, f * h), QPointF(w, f * h));
    }
    p.setPen(QPen(grey(0.2), 0.5));
    p.drawLine(QPointF(0, h), QPointF(w, 0));

    if (style.showGradient) {
        const BezierTransfer::Table& lut = curve.lut();
        for (int i = 0; i < kRampStrips; ++i) {
            const double x0 = double(i) / kRampStrips * w, x1 = double(i + 1) / kRampStrips * w;
            // Each strip takes the level of its left edge, so the last one looks up 63/64, not 1.
            const float level = float(i) / float(kRampStrips);
            const QColor color = blendColor(style.gradientLeft, style.gradientRight,
                                            double(lut[size_t(lutIndex(level))]));
            p.fillRect(QRectF(x0, 0, x1 - x0, h), VX::withOpacity(color, 0.15));
        }
    }

    const auto [p0, p1, p2, p3] = pointsOf(curve);
    QPainterPath path(at(p0));
    path.cubicTo(at(p1), at(p2), at(p3));
    p.strokePath(path, QPen(style.lineColor, 2));

    p.setPen(QPen(VX::withOpacity(style.lineColor, 0.3), 1));
    p.drawLine(at(p0), at(p1));
    p.drawLine(at(p3), at(p2));

    for (Point end : {p0, p3})
        p.fillRect(QRectF(at(end) - QPointF(4, 4), QSizeF(8, 8)), style.lineColor);
    for (Point control : {p1, p2}) {
        QPainterPath circle;
        circle.addEllipse(at(control), 5, 5);
        p.fillPath(circle, VX::withOpacity(style.lineColor, 0.8));
        p.strokePath(circle, QPen(QColor::fromRgbF(1, 1, 1, 0.4f), 1));
    }
    p.restore();
}

QColor BezierCurveEditor::blendColor(const QColor& a, const QColor& b, double factor) {
    if (!a.isValid() || !b.isValid()) return a;
    const double f = std::clamp(factor, 0.0, 1.0);
    const QColor ra = a.toRgb(), rb = b.toRgb();
    const auto mix = [f](float x, float y) { return float((1 - f) * x + f * y); };
    return QColor::fromRgbF(mix(ra.redF(), rb.redF()), mix(ra.greenF(), rb.greenF()),
                            mix(ra.blueF(), rb.blueF()));
}

void BezierCurveEditor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(QPointF(0, 0), QSizeF(size()));
    QPainterPath clip;
    if (UIPrefKey::currentMode() == UIMode::legacy)
        clip.addRoundedRect(area, 3, 3);
    else
        clip.addRect(area);
    // Set before anything is drawn, so the rounded corners of the legacy mode also cut the ramp
    // and any point dragged past the edge.
    painter.setClipPath(clip);
    painter.fillPath(clip, grey(0.08));
    drawEditor(painter, area.size(), style(), curve_.get());
}

void BezierCurveEditor::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragChanged(event->position());
}

void BezierCurveEditor::mouseMoveEvent(QMouseEvent* event) {
    // A move event names no single button, so the held ones are read from buttons() instead.
    if (event->buttons() & Qt::LeftButton) dragChanged(event->position());
}

void BezierCurveEditor::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_.reset();
}

void BezierCurveEditor::dragChanged(QPointF at) {
    // The lower bound of 1 avoids dividing by zero while the widget has no size.
    const double nx = at.x() / std::max(double(width()), 1.0);
    const double ny = 1 - at.y() / std::max(double(height()), 1.0);
    const BezierTransfer curve = curve_.get();
    std::array<Point, 4> points = pointsOf(curve);
    if (!dragging_) {
        // Distance is measured in normalised units, so the reach follows the widget's shape: at
        // 300 × 160 it is 36 pixels sideways but about 19 up or down. On equal distances the
        // earlier point wins.
        double nearest = kReach;
        for (size_t i = 0; i < points.size(); ++i) {
            const double d = std::hypot(nx - points[i].x, ny - points[i].y);
            if (d < nearest) {
                nearest = d;
                dragging_ = DragTarget(i);
            }
        }
    }
    // A press out of reach grabs nothing, but later moves with the button held search again, so
    // the drag can still pick up a point it passes.
    if (!dragging_) return;
    // The point jumps to the pointer and may go 0.1 beyond the unit square: x = 240 in a width of
    // 200 gives 1.2, which is clamped to 1.1.
    points[size_t(*dragging_)] = {std::clamp(nx, -0.1, 1.1), std::clamp(ny, -0.1, 1.1)};
    curve_.set(BezierTransfer(points[0], points[1], points[2], points[3]));
    update();
}

} // namespace kr
