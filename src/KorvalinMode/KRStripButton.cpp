/*
 * Draws a flat push button whose label and key hint are centred together, and forwards clicks to a
 * callback. setLabel() and setOn() ask for a repaint only on a real change, so an owner can push
 * its whole state into them at each update. Painting reads the result through lit(), which also
 * counts a held button.
 */
#include "KorvalinMode/KRStripButton.h"

#include "Kit/VXToolButtonStyle.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "Theme/VX.h"

#include <QPainter>

namespace kr {

namespace {

constexpr double kStripGap = 6;

QFont labelFont() {
    QFont font = VX::textFont(12, VXWeight::semibold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    return font;
}

QFont keyFont() {
    return VX::textFont(11, VXWeight::medium);
}

} // namespace

KRStripButton::KRStripButton(const QString& label, const QString& key, bool on, const QColor& tint,
                             std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), label_(label), key_(key), on_(on), tint_(tint) {
    // The Ignored width leaves the layout free to share out space without regard to the text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    vandrelCursorContext(this, VandrelCursorContext::interactive);
    updateToolTip();
    // The callback may be empty; a click then does nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

void KRStripButton::setLabel(const QString& label) {
    if (label_ == label) return;
    label_ = label;
    updateToolTip();
    update();
}

void KRStripButton::setOn(bool on) {
    if (on_ == on) return;
    on_ = on;
    update();
}

void KRStripButton::updateToolTip() {
    setToolTip(label_ + QStringLiteral(" \u2014 ") + key_);
}

QSize KRStripButton::sizeHint() const {
    const QFontMetrics label(labelFont());
    const QFontMetrics key(keyFont());
    return {label.horizontalAdvance(label_) + static_cast<int>(kStripGap) +
                key.horizontalAdvance(key_),
            std::max(label.height(), key.height())};
}

void KRStripButton::paintEvent(QPaintEvent*) {
    const auto colors = VXToolButtonStyle::colors(lit(), false, false, tint_);
    QPainter painter(this);
    painter.fillRect(rect(), colors.background);

    const QFontMetricsF labelMetrics(labelFont());
    const QFontMetricsF keyMetrics(keyFont());
    const double labelWidth = labelMetrics.horizontalAdvance(label_);
    // In a width of 120, a label of 40 and a key of 30 total 76 with the gap, so the label starts
    // at 22 and the key at 68. Text wider than the button makes left negative and runs past both
    // edges equally.
    const double total = labelWidth + kStripGap + keyMetrics.horizontalAdvance(key_);
    const double left = (width() - total) / 2;
    const QRectF band(0, 0, width(), height());
    painter.setPen(colors.foreground);
    painter.setFont(labelFont());
    painter.drawText(band.adjusted(left, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, label_);
    painter.setFont(keyFont());
    painter.setPen(VX::withOpacity(colors.foreground, 0.7));
    painter.drawText(band.adjusted(left + labelWidth + kStripGap, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, key_);
}

} // namespace kr
