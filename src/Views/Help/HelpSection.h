#pragma once

#include "Views/Help/HelpRow.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <string_view>
#include <utility>
#include <vector>

class QLabel;

namespace kr {

// A titled list of help rows (UTF-8 texts): the title in the section's colour with a point
// below it, then the rows, 2 points apart.
class HelpSection final : public QWidget {
public:
    using Entry = std::pair<std::string_view, std::string_view>;

    HelpSection(std::string_view title, const QColor& titleColor, double titleSize,
                const std::vector<Entry>& entries, const HelpRow::Style& rowStyle,
                QWidget* parent = nullptr);

    // The width of the widest key at the font size.
    static int widestKey(const std::vector<Entry>& entries, double fontSize);

    QLabel* title() const { return title_; }
    const std::vector<HelpRow*>& rows() const { return rows_; }

private:
    QLabel* title_;
    std::vector<HelpRow*> rows_;
};

} // namespace kr
