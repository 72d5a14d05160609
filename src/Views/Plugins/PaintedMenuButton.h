#pragma once

#include <QToolButton>
#include <functional>

class QMenu;

namespace kr {

// A pull-down button without system chrome: it paints itself with the given
// painter function and opens its menu on a press.
class PaintedMenuButton final : public QToolButton {
public:
    using Paint = std::function<void(QPainter&, const QRect&)>;

    PaintedMenuButton(Paint paint, QWidget* parent = nullptr);

    // The button's own menu, emptied for new entries.
    QMenu& clearedMenu();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Paint paint_;
};

} // namespace kr
