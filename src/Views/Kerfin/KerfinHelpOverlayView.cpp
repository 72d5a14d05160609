/*
 * Measures a fixed table of shortcuts into text frames and paints them on a rounded panel. layOut
 * is the one source of positions: sizeHint takes the total size from it and paintEvent the frames,
 * and both measure afresh, so a changed font takes effect at the next call. Groups stack downward
 * within a column, and a column is as wide as its widest title or row.
 */
#include "Views/Kerfin/KerfinHelpOverlayView.h"

#include "Theme/KorvalinFonts.h"
#include "Views/Kerfin/GreyAndRGB.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kr {

namespace {

constexpr double kPadding = 16;
constexpr double kColumnGap = 24;
constexpr double kGroupGap = 10;
constexpr double kRowGap = 2;
constexpr double kTitleBelow = 1;
// This is a minimum: a wider key text widens its own row alone and pushes that row's description
// to the right.
constexpr double kKeyWidth = 56;
constexpr double kKeyGap = 8;
constexpr double kTitleSize = 10;
constexpr double kRowSize = 9;

} // namespace

const std::vector<std::vector<KerfinHelpOverlayView::Group>>& KerfinHelpOverlayView::columns() {
    // Built once, on the first call, and kept for the process, so the returned reference stays
    // valid. The titles double as keys for defaultSectionColor.
    static const std::vector<std::vector<Group>> table = {
        {
            {"TRIGGER",
             {{"1–4", "Sections 1–4"},
              {"Q W E R", "Sections 5–8"},
              {"A S D F", "Sections 9–12"},
              {"Z X C V", "Sections 13–16"}}},
            {"TRANSPORT",
             {{"Space", "Play / Stop (main)"},
              {"Esc", "Stop All"},
              {"`", "Record Arm"},
              {"Tab", "Choke / Poly"}}},
        },
        {
            {"SCRUB",
             {{"M , . /", "Section Start"},
              {"⇧M , .", "Section End; ⇧/ opens this guide"},
              {"9 ( 0 )", "Global Start"},
              {"[ { ] }", "Global End"},
              {"← →", "Move Window"}}},
            {"DIVISIONS",
             {{"=", "×2"},
              {"-", "÷2"},
              {"+", "+1"},
              {"−1 button", "Reduce divisions by one; F triggers section 12"},
              {"*", "Reset Offsets"}}},
        },
        {
            {"SECTION",
             {{"L", "Forward Loop"},
              {"⇧L", "Pingpong Loop"},
              {"K", "Reverse"},
              {"N", "Normalize Region"},
              {"⇧N", "Normalize Input Toggle"},
              {"⌃N", "Normalize All Regions"},
              {"VOL–/+", "Section Gain"}}},
            {"PITCH",
             {{"↑ ↓", "±1 Semitone"},
              {"⇧↑ ⇧↓", "±12 Semitones"},
              {"⌃↑ ⌃↓", "±1 Cent"},
              {"^", "Export WAV"}}},
        },
    };
    return table;
}

QColor KerfinHelpOverlayView::defaultSectionColor(const QString& title) {
    if (title == "TRIGGER") return rgb(1.0, 0.65, 0.06);
    if (title == "TRANSPORT") return rgb(0.2, 0.85, 0.3);
    if (title == "SCRUB") return rgb(0.4, 0.75, 1.0);
    if (title == "SECTION") return rgb(0.5, 0.8, 0.6);
    if (title == "DIVISIONS") return rgb(0.9, 0.6, 0.3);
    if (title == "PITCH") return rgb(0.75, 0.5, 0.9);
    // Titles are compared exactly, so a group renamed in the table without a change here turns
    // grey.
    return white(0.6);
}

KerfinHelpOverlayView::KerfinHelpOverlayView(QWidget* parent) : QWidget(parent) {
}

KerfinHelpOverlayView::Layout KerfinHelpOverlayView::layOut() {
    const QFontMetricsF titleMetrics(KorvalinFonts::brand(kTitleSize));
    const QFontMetricsF rowMetrics(KorvalinFonts::brand(kRowSize));
    const double rowHeight = rowMetrics.height();
    Layout layout;
    double x = kPadding;
    // Tracks the tallest column, which sets the panel's height.
    double bottom = kPadding;
    for (const auto& column : columns()) {
        double y = kPadding;
        double columnWidth = 0;
        for (size_t g = 0; g < column.size(); ++g) {
            // The gap stands between groups, so the first title of each column starts level with
            // the others.
            if (g > 0) y += kGroupGap;
            const Group& group = column[g];
            const double titleWidth = titleMetrics.horizontalAdvance(group.title);
            layout.titles.push_back({group.title, QRectF(x, y, titleWidth, titleMetrics.height())});
            y += titleMetrics.height() + kTitleBelow;
            columnWidth = std::max(columnWidth, titleWidth);
            for (const Row& row : group.rows) {
                // The gap comes before the first row too, which puts it 1 + 2 = 3 below the title.
                y += kRowGap;
                // A key text 40 wide still gets 56, so its description starts at x + 64; one 70
                // wide moves its description to x + 78.
                const double keyWidth = std::max(kKeyWidth, rowMetrics.horizontalAdvance(row.key));
                const double textWidth = rowMetrics.horizontalAdvance(row.description);
                layout.keys.push_back({row.key, QRectF(x, y, keyWidth, rowHeight)});
                layout.descriptions.push_back(
                    {row.description, QRectF(x + keyWidth + kKeyGap, y, textWidth, rowHeight)});
                columnWidth = std::max(columnWidth, keyWidth + kKeyGap + textWidth);
                y += rowHeight;
            }
        }
        bottom = std::max(bottom, y);
        x += columnWidth + kColumnGap;
    }
    // The loop adds a column gap after the last column as well, so it is taken off again before
    // the right padding goes on.
    layout.size = QSizeF(x - kColumnGap + kPadding, bottom + kPadding);
    return layout;
}

QSize KerfinHelpOverlayView::sizeHint() const {
    const QSizeF size = layOut().size;
    // Rounding up keeps a fractional width or height from cutting off the padding.
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

void KerfinHelpOverlayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    // The half-pixel inset centres the one-pixel outline on the border pixels, so it stays sharp
    // and inside the widget.
    panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(panel, rgb(0.08, 0.08, 0.1, 0.95));
    painter.strokePath(panel, QPen(white(0.15), 1));

    const Layout layout = layOut();
    // The fonts set here must be the ones layOut measured with, or the texts no longer fit their
    // frames.
    painter.setFont(KorvalinFonts::brand(kTitleSize));
    for (const Placed& title : layout.titles) {
        // sectionColor can be replaced from outside but must not be left empty, since calling an
        // empty std::function throws.
        painter.setPen(sectionColor(title.text));
        painter.drawText(title.frame, Qt::AlignLeft | Qt::AlignVCenter, title.text);
    }
    painter.setFont(KorvalinFonts::brand(kRowSize));
    painter.setPen(white(0.5));
    for (const Placed& key : layout.keys)
        painter.drawText(key.frame, Qt::AlignRight | Qt::AlignVCenter, key.text);
    painter.setPen(white(0.72));
    for (const Placed& description : layout.descriptions)
        painter.drawText(description.frame, Qt::AlignLeft | Qt::AlignVCenter, description.text);
}

} // namespace kr
