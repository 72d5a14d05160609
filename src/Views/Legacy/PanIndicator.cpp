/*
 * Maps a pan value to the nearest of seven pips and paints the row with that pip lit. The painting
 * is a static function that takes any painter, so the same row can be drawn without a widget. The
 * widget itself only stores the pan and asks for a repaint when it changes.
 */
#include "Views/Legacy/PanIndicator.h"

#include "State/UIPrefKey.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <limits>

namespace kr {

int PanIndicator::litIndex(float pan) {
    int best = 0;
    float bestDistance = std::numeric_limits<float>::max();
    for (int i = 0; i < int(positions.size()); ++i) {
        const float distance = std::abs(pan - positions[size_t(i)]);
        // The strict test keeps the first of two equal distances, and a NaN distance compares
        // false each time, which leaves best at 0.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

void PanIndicator::draw(QPainter& painter, double left, double centreY, float pan) {
    const double radius = UIPrefKey::currentMode() == UIMode::legacy ? 0.5 : 0;
    const int lit = litIndex(pan);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < int(positions.size()); ++i) {
        // Heights run from 10 at the ends (4 * 2.5) down to 2.5 in the centre, so the tallest pip
        // just fills kHeight.
        const double h = heightFactors[size_t(i)] * 2.5;
        const QRectF pip(left + i * (kPipWidth + kPipSpacing), centreY - h / 2, kPipWidth, h);
        QPainterPath path;
        path.addRoundedRect(pip, radius, radius);
        painter.fillPath(path, i == lit ? QColor::fromRgbF(0.88f, 0.25f, 0.63f)
                                        : QColor::fromRgbF(0.25f, 0.25f, 0.25f));
    }
    painter.restore();
}

PanIndicator::PanIndicator(float pan, QWidget* parent) : QWidget(parent), pan_(pan) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PanIndicator::setPan(float pan) {
    if (pan == pan_) return;
    pan_ = pan;
    update();
}

QSize PanIndicator::sizeHint() const {
    return {int(kWidth), int(kHeight)};
}

void PanIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter, 0, height() / 2.0, pan_);
}

} // namespace kr
