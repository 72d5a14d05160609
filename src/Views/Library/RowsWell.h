#pragma once

#include <QWidget>

namespace kr {

// What a scrolling list places its rows on by hand: asks for the height of
// them all, as a column of rows would, since it has no layout to tell.
class RowsWell final : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override;
};

} // namespace kr
