/*
 * Keeps the whole text in fullText_ and gives QLabel a shortened copy, made again when the text,
 * size or font changes. The size hints are measured from the whole text.
 */
#include "Views/Mapper/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <algorithm>

namespace kr {

ElidedLabel::ElidedLabel(const QString& fullText, QWidget* parent)
    : QLabel(parent), fullText_(fullText) {
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ignored lets the layout make the label narrower than its hint, which is when the text gets
    // shortened.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    elide();
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == fullText_) return;
    fullText_ = text;
    elide();
}

// Marks below the font's descent (an underscore in some fixed-pitch faces) keep their room.
int ElidedLabel::lineHeight() const {
    // With ascent 12, descent 3 and marks down to 4 the height is 12 + 5 = 17.
    const QFontMetrics metrics = fontMetrics();
    return metrics.ascent() +
           std::max(metrics.descent(), metrics.boundingRect(fullText_).bottom() + 1);
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, lineHeight()};
}

QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(fullText_), lineHeight()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) elide();
}

void ElidedLabel::elide() {
    const int room = contentsRect().width();
    setText(fontMetrics().elidedText(fullText_, Qt::ElideMiddle, room));
}

} // namespace kr
