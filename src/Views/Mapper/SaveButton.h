#pragma once

#include <QColor>
#include <QPushButton>
#include <functional>

namespace kr {

// The save button of the capture views: white text on the accent, and the
// dialog's default button, so Return presses it where the key reaches the sheet.
class SaveButton final : public QPushButton {
public:
    SaveButton(const QColor& accent, const QString& title, std::function<void()> action,
               QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor accent_;
    bool hovering_ = false;
};

} // namespace kr
