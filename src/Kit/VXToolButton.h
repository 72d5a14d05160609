#pragma once

#include "Kit/VXToolButtonStyle.h"

#include <QAbstractButton>
#include <functional>

namespace kr {

// A flat text button, 40 high and as wide as offered; all of it is clickable.
// The label is shown as given, in the system's fixed-pitch face, bold 15.
class VXToolButton final : public QAbstractButton {
public:
    VXToolButton(const QString& label, bool active, const QColor& tint, bool negative,
                 std::function<void()> action, QWidget* parent = nullptr);

    void setActive(bool active);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VXToolButtonStyle style_;
};

} // namespace kr
