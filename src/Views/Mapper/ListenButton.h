#pragma once

#include "Views/Mapper/MapperButton.h"

#include <QColor>

namespace kr {

// The button of an action row that opens the capture sheet: a plus and "Listen".
class ListenButton final : public MapperButton {
public:
    ListenButton(const QColor& accent, std::function<void()> action, QWidget* parent = nullptr);

    // The fill for the current flags.
    QColor background() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor accent_;
};

} // namespace kr
