/*
 * Draws a binding's text and its round cross by hand in one widget and works out hover and clicks
 * itself. sizeHint(), crossRect() and paintEvent() share the same paddings and fonts, so the text,
 * the painted circle and the clickable square around it stay in step. Mouse events feed
 * setHover(), which repaints on a change; a left click that begins and ends on the cross calls
 * onRemove_.
 */
#include "Views/Mapper/Chip.h"

#include "Views/Controls/MapperStyle.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace kr {

namespace {
constexpr int kChipPadX = 7;
constexpr int kChipPadY = 4;
constexpr int kChipSpacing = 5;
constexpr int kCrossPad = 3;

QFont textFont() {
    return mapperFont(11, VXWeight::medium, FontDesign::monospaced);
}

// The cross is as wide and high as the cap height of style 8 heavy.
int crossSize() {
    return QFontMetrics(mapperFont(8, VXWeight::heavy)).capHeight();
}

int crossDiameter() {
    return crossSize() + 2 * kCrossPad;
}
} // namespace

Chip::Chip(const QString& text, const QColor& accent, std::function<void()> onRemove,
           QWidget* parent)
    : QWidget(parent), text_(text), accent_(accent), onRemove_(std::move(onRemove)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without tracking, moves arrive only while a button is held, and mouseMoveEvent() skips
    // those, so the cross would not light up as the pointer slides onto it.
    setMouseTracking(true);
}

QSize Chip::sizeHint() const {
    const QFontMetrics metrics(textFont());
    return {2 * kChipPadX + metrics.horizontalAdvance(text_) + kChipSpacing + crossDiameter(),
            2 * kChipPadY + std::max(metrics.height(), crossDiameter())};
}

QRectF Chip::crossRect() const {
    // With a text 30 wide, a cross diameter of 12 and a font height of 13 the chip is 61 by 21, so
    // the circle starts at x 42 (the text's end at 37 plus the spacing of 5) and y 4.5.
    const int d = crossDiameter();
    return {double(width() - kChipPadX - d), (height() - d) / 2.0, double(d), double(d)};
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMapperShape(painter, QRectF(rect()), 5, VX::withOpacity(accent_, chipHover_ ? 0.35 : 0.22),
                     VX::withOpacity(accent_, chipHover_ ? 0.7 : 0.4));
    painter.setFont(textFont());
    painter.setPen(ToolkitStyle::primary);
    painter.drawText(QRectF(kChipPadX, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text_);

    const QRectF circle = crossRect();
    painter.setRenderHint(QPainter::Antialiasing);
    if (xHover_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1, 0, 0, 0.85f));
        painter.drawEllipse(circle);
    }
    const QColor ink = xHover_ ? QColor(Qt::white) : VX::withOpacity(ToolkitStyle::primary, 0.55);
    const QRectF mark = circle.adjusted(kCrossPad, kCrossPad, -kCrossPad, -kCrossPad);
    painter.setPen(QPen(ink, std::max(1.5, mark.width() / 4), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(mark.topLeft(), mark.bottomRight());
    painter.drawLine(mark.topRight(), mark.bottomLeft());
}

void Chip::setHover(bool chip, bool cross) {
    if (chip == chipHover_ && cross == xHover_) return;
    chipHover_ = chip;
    xHover_ = cross;
    update();
}

void Chip::enterEvent(QEnterEvent* event) {
    setHover(true, crossRect().contains(event->position()));
}

void Chip::leaveEvent(QEvent*) {
    setHover(false, false);
}

void Chip::mouseMoveEvent(QMouseEvent* event) {
    // While a button is held the hover state stays as it was at the press.
    if (event->buttons() == Qt::NoButton)
        setHover(rect().contains(event->position().toPoint()),
                 crossRect().contains(event->position()));
}

void Chip::mousePressEvent(QMouseEvent* event) {
    // Each press sets the flag anew, so a right press during a left one calls the removal off.
    pressedOnCross_ = event->button() == Qt::LeftButton && crossRect().contains(event->position());
}

// Only the cross removes, and only when pressed and released on it.
void Chip::mouseReleaseEvent(QMouseEvent* event) {
    const bool onCross = std::exchange(pressedOnCross_, false) &&
                         event->button() == Qt::LeftButton &&
                         crossRect().contains(event->position());
    if (onCross && onRemove_) onRemove_();
}

} // namespace kr
