#pragma once

#include <QWidget>

namespace kr {

class LooperState;

// The help guide laid over a view, 12 pt in: it takes every click on what it
// covers, and a click hides it.
class HelpCover final : public QWidget {
public:
    static constexpr int kInset = 12;

    HelpCover(LooperState& state, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    LooperState& state_;
};

} // namespace kr
