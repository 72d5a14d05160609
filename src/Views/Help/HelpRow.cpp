/*
 * Measures and paints one key with its wrapped description. descriptionLeft() fixes where the text
 * starts, and layOut() breaks it into lines; heightForWidth() and paintEvent() both go through
 * these two, so the height a layout reserves matches the lines drawn. Change the wrapping in
 * layOut() only, or the text may be cut off.
 */
#include "Views/Help/HelpRow.h"

#include "Theme/KorvalinFonts.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace kr {

namespace {

// The narrowest description column, in characters.
constexpr int kMinimumCharacters = 4;

// Lays the text out in lines of the width, breaking between words and, for a
// word wider than the line, inside it; returns the height of the lines.
int layOut(QTextLayout& layout, int width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    // createLine() returns an invalid line once the text is used up. The width must be set before
    // the height is read, as it decides how much text the line takes.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A row narrower than its key slot gives zero or a negative width here; 1 keeps the layout
        // going.
        line.setLineWidth(std::max(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(y));
}

} // namespace

HelpRow::HelpRow(const QString& key, const QString& description, const Style& style,
                 QWidget* parent)
    : QWidget(parent), key_(key), description_(description), style_(style),
      font_(KorvalinFonts::brand(style.fontSize)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int HelpRow::keyWidth(const QString& key, const QFont& font) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(key)));
}

int HelpRow::descriptionLeft() const {
    // With a minimum of 36 and a gap of 6, a key 20 wide gives 42 and a key 50 wide gives 56.
    return std::max(style_.minKeyWidth, keyWidth(key_, font_)) + style_.gap;
}

int HelpRow::descriptionHeight(int width) const {
    QTextLayout layout(description_, font_);
    return layOut(layout, width);
}

QSize HelpRow::sizeHint() const {
    const QFontMetrics metrics(font_);
    // The size for an unwrapped description. The advance is rounded to whole pixels, so one spare
    // pixel helps keep the text on one line.
    return {descriptionLeft() + metrics.horizontalAdvance(description_) + 1, metrics.height()};
}

QSize HelpRow::minimumSizeHint() const {
    const QFontMetrics metrics(font_);
    // The height follows the width given (heightForWidth), not this.
    return {descriptionLeft() + kMinimumCharacters * metrics.averageCharWidth(), metrics.height()};
}

int HelpRow::heightForWidth(int width) const {
    const QFontMetrics metrics(font_);
    // Not less than one line of the font, which the key needs even beside a short description.
    return std::max(metrics.height(), descriptionHeight(width - descriptionLeft()));
}

void HelpRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font_);
    const int left = descriptionLeft();
    const int height = QFontMetrics(font_).height();
    painter.setPen(style_.keyColor);
    painter.drawText(QRect(0, 0, left - style_.gap, height), Qt::AlignRight | Qt::AlignTop, key_);
    painter.setPen(style_.descriptionColor);
    QTextLayout description(description_, font_);
    layOut(description, width() - left);
    description.draw(&painter, QPointF(left, 0));
}

} // namespace kr
