#pragma once

#include <QAbstractButton>
#include <functional>

namespace kr {

// A borderless text button: its label in one colour, nothing behind it.
// Marked interactive.
class PlainButton final : public QAbstractButton {
public:
    PlainButton(const QString& label, const QFont& font, const QColor& color,
                std::function<void()> action, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

} // namespace kr
