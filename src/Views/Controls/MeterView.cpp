#include "Views/Controls/MeterView.h"

#include "Platform/Qt/TiedSubscription.h"
#include "State/ViewTuningState.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kr {

void drawMeterBlock(QPainter& painter, const QRectF& rect, double level, const QColor& color) {
    const double v = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    QColor fill = color;
    fill.setAlphaF(static_cast<float>(color.alphaF() * (0.3 + 0.7 * v)));
    painter.fillRect(rect, fill);
    painter.fillRect(rect, QColor::fromRgbF(1, 1, 1, static_cast<float>(0.85 * v)));
}

MeterView::MeterView(float peakL, float peakR, ViewTuningState& viewTuning, QColor color,
                     bool unified, QWidget* parent)
    : QWidget(parent), peakL_(peakL), peakR_(peakR), viewTuning_(viewTuning),
      color_(std::move(color)), unified_(unified) {
    tieSubscription(*this, viewTuning_.kerfinMeterWidth.subscribe([this](auto) { update(); }));
}

void MeterView::setPeaks(float peakL, float peakR) {
    if (peakL == peakL_ && peakR == peakR_) return;
    peakL_ = peakL;
    peakR_ = peakR;
    update();
}

void MeterView::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void MeterView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (unified_) {
        drawMeterBlock(painter, rect(), std::max(peakL_, peakR_), color_);
        return;
    }
    const double w = static_cast<double>(std::max<int64_t>(viewTuning_.kerfinMeterWidth.get(), 1));
    drawMeterBlock(painter, QRectF(0, 0, w, height()), peakL_, color_);
    drawMeterBlock(painter, QRectF(w + 1, 0, w, height()), peakR_, color_);
}

} // namespace kr
