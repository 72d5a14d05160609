#pragma once

#include <QWidget>
#include <functional>

namespace kr {

// A borderless button of the mapping views: tracks the pointer's hover and the
// held button, and fires its action when released over it.
class MapperButton : public QWidget {
public:
    explicit MapperButton(std::function<void()> action, QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }
    bool pressing() const { return pressing_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> action_;
    bool hovering_ = false;
    bool pressing_ = false;
};

} // namespace kr
