#pragma once

#include <QAbstractButton>
#include <functional>

namespace kr {

// A text button in the kit's tool-button colours at a font and inset of its
// own (the kit's VXToolButton is fixed at 40 high), its label centred. Marked
// interactive.
class KitButton final : public QAbstractButton {
public:
    KitButton(const QString& label, const QFont& font, int inset, const QColor& tint,
              std::function<void()> action, QWidget* parent = nullptr);

    bool isActive() const { return active_; }
    void setActive(bool active);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int inset_;
    QColor tint_;
    bool active_ = false;
};

} // namespace kr
