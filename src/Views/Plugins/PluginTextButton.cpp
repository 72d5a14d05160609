/*
 * Draws a button from its text, with a plate behind it in the editor style, and runs the given
 * action on a click. Size and drawing both use the text and font held by QAbstractButton, so they
 * stay in step.
 */
#include "Views/Plugins/PluginTextButton.h"

#include "State/UIPrefKey.h"
#include "Theme/VX.h"

#include <QPainter>

namespace kr {

namespace {

QSize padding(PluginTextButton::Style style) {
    return style == PluginTextButton::Style::editor ? QSize(6, 2) : QSize(0, 0);
}

} // namespace

PluginTextButton::PluginTextButton(const QString& text, const QFont& font, const QColor& color,
                                   Style style, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), color_(color), outline_(color), style_(style) {
    setText(text);
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

void PluginTextButton::setLook(const QString& text, const QColor& color) {
    setText(text);
    color_ = color;
    // The size policy is fixed, so a layout follows the new text's width only once told that the
    // hint changed.
    updateGeometry();
    update();
}

QSize PluginTextButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Padding counts on both sides: a 20 × 14 text in the editor style asks for 32 × 18.
    return QSize(metrics.horizontalAdvance(text()), metrics.height()) + 2 * padding(style_);
}

void PluginTextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (style_ == Style::editor) {
        if (UIPrefKey::currentMode() == UIMode::legacy) {
            painter.setPen(QPen(outline_, 1));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        } else {
            painter.fillRect(rect(), VX::lift);
        }
    }
    painter.setPen(color_);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace kr
