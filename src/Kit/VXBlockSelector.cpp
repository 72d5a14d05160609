/*
 * Draws a check square from two flat fills, in a static function so that another widget can paint
 * the same square without holding this one as a child.
 */
#include "Kit/VXBlockSelector.h"

#include "Theme/VX.h"

#include <QPainter>
#include <cmath>

namespace kr {

VXBlockSelector::VXBlockSelector(bool isOn, const QColor& tint, double size, double inset,
                                 QWidget* parent)
    : QWidget(parent), isOn_(isOn), tint_(tint), size_(size), inset_(inset) {
    // Rounded up so that a fractional size is not cut off: 12.5 gives a 13-pixel widget around a
    // 12.5-wide square.
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
}

void VXBlockSelector::setOn(bool isOn) {
    if (isOn_ == isOn) return;
    isOn_ = isOn;
    update();
}

void VXBlockSelector::paint(QPainter& painter, const QRectF& square, bool isOn, const QColor& tint,
                            double inset) {
    painter.fillRect(square, VX::withOpacity(VX::muted, 0.18));
    if (isOn) painter.fillRect(square.adjusted(inset, inset, -inset, -inset), tint);
}

void VXBlockSelector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(0, 0, size_, size_), isOn_, tint_, inset_);
}

} // namespace kr
