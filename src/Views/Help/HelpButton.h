#pragma once

#include <QWidget>
#include <functional>

namespace kr {

// The "?" that shows and hides the help: blue on dark grey, white on a blue
// tint while the help is shown. Square in the Korvalin look.
class HelpButton final : public QWidget {
public:
    HelpButton(bool shown, std::function<void()> onToggle, QWidget* parent = nullptr);

    void setShown(bool shown);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool shown_;
    std::function<void()> onToggle_;
};

} // namespace kr
