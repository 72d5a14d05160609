/*
 * Paints an antialiased dot of a given diameter and builds a left-aligned row that puts such a dot
 * before a label of the same colour.
 */
#include "Views/Library/CircleMark.h"

#include "Views/Controls/LibraryText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <cmath>

namespace kr {

CircleMark::CircleMark(double size, const QColor& color, QWidget* parent)
    : QWidget(parent), size_(size), color_(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

QSize CircleMark::sizeHint() const {
    // Rounded up so that a fractional diameter is not cut off: 6.5 asks for a 7 by 7 box.
    const int side = int(std::ceil(size_));
    return {side, side};
}

void CircleMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    // QRectF keeps the half pixel: a box 7 wide has its centre at 3.5, where QRect would give 3.
    const QPointF centre = QRectF(rect()).center();
    painter.drawEllipse(centre, size_ / 2, size_ / 2);
}

QWidget* circleMarked(const QString& text, double circleSize, const QFont& font,
                      const QColor& color, QWidget* parent) {
    auto* marked = new QWidget(parent);
    auto* row = new QHBoxLayout(marked);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new CircleMark(circleSize, color, marked));
    row->addWidget(LibraryText::label(text, font, color, marked));
    row->addStretch(1);
    return marked;
}

} // namespace kr
