/*
 * Keeps a level and a base colour and leaves the drawing to drawMeterBlock.
 */
#include "Views/Kerfin/KerfinInputMeter.h"

#include "Views/Controls/MeterView.h"

#include <QPainter>
#include <utility>

namespace kr {

KerfinInputMeter::KerfinInputMeter(float level, QColor baseColor, QWidget* parent)
    : QWidget(parent), level_(level), baseColor_(std::move(baseColor)) {
}

void KerfinInputMeter::setLevel(float level) {
    // KerfinView sets the level on every frame tick, so an unchanged one must not cost a repaint.
    if (level == level_) return;
    level_ = level;
    update();
}

void KerfinInputMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawMeterBlock(painter, rect(), level_, baseColor_);
}

} // namespace kr
