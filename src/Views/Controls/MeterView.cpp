#include "Views/Controls/MeterView.h"

#include "Kit/BandedFill.h"
#include "Platform/Qt/TiedSubscription.h"
#include "State/ViewTuningState.h"
#include "Theme/VXPixel.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kr {

namespace {

// A block's two fills: the colour, then the white wash over it.
struct BlockFills {
    QColor tint;
    QColor wash;
};

BlockFills blockFills(double level, const QColor& color) {
    const double v = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    QColor tint = color;
    tint.setAlphaF(static_cast<float>(color.alphaF() * (0.3 + 0.7 * v)));
    return {tint, QColor::fromRgbF(1, 1, 1, static_cast<float>(0.85 * v))};
}

// Whether two levels lay the same pixels: a steady level that wavers by a hair
// from one sync to the next repaints nothing.
bool paintsAlike(double a, double b, const QColor& color) {
    const BlockFills x = blockFills(a, color);
    const BlockFills y = blockFills(b, color);
    return VX::pixel(x.tint) == VX::pixel(y.tint) && VX::pixel(x.wash) == VX::pixel(y.wash);
}

} // namespace

void drawMeterBlock(QPainter& painter, const QRectF& rect, double level, const QColor& color) {
    // Translucent and as tall as the window: in bands, on this thread.
    const BlockFills fills = blockFills(level, color);
    fillInBands(painter, rect, fills.tint);
    fillInBands(painter, rect, fills.wash);
}

MeterView::MeterView(float peakL, float peakR, ViewTuningState& viewTuning, QColor color,
                     bool unified, QWidget* parent)
    : QWidget(parent), peakL_(peakL), peakR_(peakR), viewTuning_(viewTuning),
      color_(std::move(color)), unified_(unified) {
    tieSubscription(*this, viewTuning_.kerfinMeterWidth.subscribe([this](auto) { update(); }));
}

void MeterView::setPeaks(float peakL, float peakR) {
    const bool alike =
        unified_ ? paintsAlike(std::max(peakL, peakR), std::max(peakL_, peakR_), color_)
                 : paintsAlike(peakL, peakL_, color_) && paintsAlike(peakR, peakR_, color_);
    peakL_ = peakL;
    peakR_ = peakR;
    if (!alike) update();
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
