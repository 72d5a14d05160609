#pragma once

#include "State/BezierTransfer.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

class QPainter;

namespace kr {

// One transfer curve in an editor: the curve, its handles and points, and
// optionally a ramp that previews the table. A drag moves the point it grabs;
// every move rebuilds the curve and writes it back.
class BezierCurveEditor final : public QWidget {
public:
    enum class DragTarget { p0, p1, p2, p3 };

    // Reading gives the curve to draw; writing stores a moved one.
    struct Binding {
        std::function<BezierTransfer()> get;
        std::function<void(const BezierTransfer&)> set;
    };
    struct Style {
        QColor lineColor;
        bool showGradient = false;
        QColor gradientLeft;
        QColor gradientRight;
    };

    // Within this normalised distance a drag grabs a point.
    static constexpr double kReach = 0.12;

    BezierCurveEditor(Binding curve, QColor lineColor, QWidget* parent = nullptr);
    // With the ramp, its right colour read at every paint.
    void setGradient(QColor left, std::function<QColor()> right);

    Style style() const;
    std::optional<DragTarget> dragging() const { return dragging_; }

    // Grid, diagonal, ramp, curve, handles and points, over nothing.
    static void drawEditor(QPainter& painter, QSizeF size, const Style& style,
                           const BezierTransfer& curve);
    // (1 − f)·a + f·b per sRGB channel, f clamped to [0, 1], opaque; a
    // colour that cannot be converted leaves a.
    static QColor blendColor(const QColor& a, const QColor& b, double factor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragChanged(QPointF at);

    Binding curve_;
    QColor lineColor_;
    bool showGradient_ = false;
    QColor gradientLeft_;
    std::function<QColor()> gradientRight_;
    std::optional<DragTarget> dragging_;
};

} // namespace kr
