#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace kr {

// The sampler's keyboard guide: six titled groups of key and description rows
// in three columns on a dark rounded panel. Static text; the window shows it
// and takes its clicks.
class KerfinHelpOverlayView final : public QWidget {
public:
    struct Row {
        QString key;
        QString description;
    };
    struct Group {
        QString title;
        std::vector<Row> rows;
    };
    // Where one paint puts its texts, in the view's coordinates.
    struct Placed {
        QString text;
        QRectF frame;
    };
    struct Layout {
        QSizeF size;
        std::vector<Placed> titles;
        // The key frames (right-aligned text) and the descriptions, row by row.
        std::vector<Placed> keys;
        std::vector<Placed> descriptions;
    };

    // The three columns, two groups each, top to bottom.
    static const std::vector<std::vector<Group>>& columns();
    static QColor defaultSectionColor(const QString& title);

    explicit KerfinHelpOverlayView(QWidget* parent = nullptr);

    std::function<QColor(const QString&)> sectionColor = defaultSectionColor;

    // Measured with the fonts of the look now.
    static Layout layOut();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kr
