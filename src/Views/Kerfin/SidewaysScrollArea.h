#pragma once

#include <QScrollArea>

namespace kr {

// A frameless area that scrolls one row of controls sideways without showing
// scroll bars; a mouse wheel, which turns only up and down, moves it too.
class SidewaysScrollArea final : public QScrollArea {
public:
    explicit SidewaysScrollArea(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace kr
