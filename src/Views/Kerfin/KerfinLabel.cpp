/*
 * Draws one centred text sized by the brand font and, given an action, acts as a button. The
 * setters return early when nothing changes, which makes them cheap to call on every frame. Those
 * that can alter the size also call updateGeometry, so that the layout asks sizeHint again.
 */
#include "Views/Kerfin/KerfinLabel.h"

#include "Theme/KorvalinFonts.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <utility>

namespace kr {

KerfinLabel::KerfinLabel(QString text, double size, QColor color, std::function<void()> action,
                         QWidget* parent)
    : QWidget(parent), text_(std::move(text)), size_(size), color_(std::move(color)),
      action_(std::move(action)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A label without an action lets clicks through to what lies beneath, which also keeps the
    // release handler from calling an empty function.
    if (!action_) setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KerfinLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void KerfinLabel::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void KerfinLabel::setBackground(const QColor& background, QMarginsF padding) {
    if (background == background_ && padding == padding_) return;
    background_ = background;
    padding_ = padding;
    updateGeometry();
    update();
}

QSize KerfinLabel::sizeHint() const {
    const QFontMetricsF metrics(KorvalinFonts::brand(size_));
    return QSize(
        int(std::ceil(metrics.horizontalAdvance(text_) + padding_.left() + padding_.right())),
        int(std::ceil(metrics.height() + padding_.top() + padding_.bottom())));
}

void KerfinLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    painter.setFont(KorvalinFonts::brand(size_));
    painter.setPen(color_);
    painter.drawText(QRectF(rect()).marginsRemoved(padding_), Qt::AlignCenter, text_);
}

void KerfinLabel::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void KerfinLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the label before the release does nothing, so a click can still
    // be called off.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        action_();
}

} // namespace kr
