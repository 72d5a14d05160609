/*
 * Draws a small "?" button and reports clicks on it. A click only calls onToggle_; the button does
 * not flip shown_ itself, so its colours change when setShown() is called with the new state. The
 * size hint and the painting use the same font, which keeps the caption within its padding.
 */
#include "Views/Help/HelpButton.h"

#include "State/UIPrefKey.h"
#include "Theme/KorvalinFonts.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kr {

namespace {
constexpr int kPadX = 3;
constexpr int kPadY = 1;
constexpr double kFontSize = 11;
const QString kCaption = QStringLiteral("?");
} // namespace

HelpButton::HelpButton(bool shown, std::function<void()> onToggle, QWidget* parent)
    : QWidget(parent), shown_(shown), onToggle_(std::move(onToggle)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Repaints only on a real change and does not call onToggle_, so an owner can call it from within
// the toggle callback without a loop.
void HelpButton::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    update();
}

QSize HelpButton::sizeHint() const {
    const QFontMetrics metrics(KorvalinFonts::brand(kFontSize));
    return {metrics.horizontalAdvance(kCaption) + 2 * kPadX, metrics.height() + 2 * kPadY};
}

void HelpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = UIPrefKey::currentMode() == UIMode::legacy ? 2 : 0;
    const QColor blue = QColor::fromRgbF(0.4f, 0.7f, 1.0f);
    QColor fill =
        shown_ ? QColor::fromRgbF(0.4f, 0.7f, 1.0f, 0.3f) : QColor::fromRgbF(0.13f, 0.13f, 0.13f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, fill);
    painter.setFont(KorvalinFonts::brand(kFontSize));
    painter.setPen(shown_ ? QColor(Qt::white) : blue);
    painter.drawText(rect(), Qt::AlignCenter, kCaption);
}

// A plain QWidget ignores the press and lets it go on to the parent; accepting it makes the
// release arrive here.
void HelpButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

// Pressing and then dragging off the button cancels the click. An empty callback is allowed and
// does nothing.
void HelpButton::mouseReleaseEvent(QMouseEvent* event) {
    if (rect().contains(event->position().toPoint()) && onToggle_) onToggle_();
}

} // namespace kr
