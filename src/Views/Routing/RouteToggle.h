#pragma once

#include <QAbstractButton>
#include <functional>

namespace kr {

// A flat text button lit in its colour while on, 24 × 26. The action gets the
// modifiers held at the click.
class RouteToggle final : public QAbstractButton {
public:
    using Action = std::function<void(Qt::KeyboardModifiers)>;

    RouteToggle(const QString& label, bool on, const QColor& color, Action action,
                QWidget* parent = nullptr);

    void setOn(bool on);
    bool isOn() const { return on_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool on_;
    QColor color_;
    Qt::KeyboardModifiers modifiers_;
};

} // namespace kr
