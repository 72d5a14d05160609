/*
 * Stacks a coloured title and one HelpRow per entry in a column, in the order given. The texts are
 * copied into QStrings during construction, so the views passed in need not outlive it. title_ and
 * rows_ point to child widgets, which Qt deletes with the section.
 */
#include "Views/Help/HelpSection.h"

#include "Theme/KorvalinFonts.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

namespace kr {

namespace {
constexpr int kTitleBelow = 1;
constexpr int kRowSpacing = 2;

// Passes the length along, because a string view need not end in a null character.
QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
} // namespace

HelpSection::HelpSection(std::string_view title, const QColor& titleColor, double titleSize,
                         const std::vector<Entry>& entries, const HelpRow::Style& rowStyle,
                         QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowSpacing);
    title_ = new QLabel(text(title), this);
    title_->setFont(KorvalinFonts::brand(titleSize));
    title_->setContentsMargins(0, 0, 0, kTitleBelow);
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, titleColor);
    title_->setPalette(palette);
    column->addWidget(title_);
    for (const auto& [key, description] : entries) {
        rows_.push_back(new HelpRow(text(key), text(description), rowStyle, this));
        column->addWidget(rows_.back());
    }
}

// Gives 0 for no entries. Used as the minimum key width of rows in the same font size, the result
// makes all their descriptions start at the same place.
int HelpSection::widestKey(const std::vector<Entry>& entries, double fontSize) {
    const QFont font = KorvalinFonts::brand(fontSize);
    int widest = 0;
    for (const auto& entry : entries)
        widest = std::max(widest, HelpRow::keyWidth(text(entry.first), font));
    return widest;
}

} // namespace kr
