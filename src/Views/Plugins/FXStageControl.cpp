/*
 * Draws a slot's stage as three bars that together form one button; setStage stores stage and
 * colour, and the repaint it schedules reads them.
 */
#include "Views/Plugins/FXStageControl.h"

#include "State/UIPrefKey.h"

#include <QPainter>

namespace kr {

namespace {

constexpr int kBarWidth = 16;
constexpr int kBarHeight = 5;
constexpr int kBarGap = 4;

} // namespace

FXStageControl::FXStageControl(QWidget* parent) : QAbstractButton(parent) {
    // Three bars and two gaps: 3 * 16 + 2 * 4 = 56 wide, 5 high.
    setFixedSize(3 * kBarWidth + 2 * kBarGap, kBarHeight);
}

void FXStageControl::setStage(int64_t stage, const QColor& color) {
    stage_ = stage;
    color_ = color;
    update();
}

void FXStageControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double radius = UIPrefKey::currentMode() == UIMode::legacy ? 2 : 0;
    for (int i = 0; i < 3; ++i) {
        // Stage 1 lights bars 0 and 1; a negative stage lights none.
        painter.setBrush(i <= stage_ ? color_ : QColor::fromRgbF(0.3f, 0.3f, 0.3f));
        painter.drawRoundedRect(QRectF(i * (kBarWidth + kBarGap), 0, kBarWidth, kBarHeight), radius,
                                radius);
    }
}

} // namespace kr
