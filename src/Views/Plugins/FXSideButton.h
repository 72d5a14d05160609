#pragma once

#include <QAbstractButton>
#include <functional>

namespace kr {

// A side switch of the FX Loops window ("Input", "Master"): white on a grey
// plate while its side is shown, grey on nothing otherwise.
class FXSideButton final : public QAbstractButton {
public:
    FXSideButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    void setShown(bool shown);
    bool isShown() const { return shown_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool shown_ = false;
};

} // namespace kr
