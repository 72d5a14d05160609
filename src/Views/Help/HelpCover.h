#pragma once

#include <QWidget>
#include <functional>

namespace kr {

class LooperState;

// A help panel laid over a view, 12 pt in: it takes every click on what it
// covers, its margins included, and a click hides it.
class HelpCover final : public QWidget {
public:
    static constexpr int kInset = 12;

    // The looper's guide, filling the cover; a click clears the help flag.
    HelpCover(LooperState& state, QWidget* parent = nullptr);
    // Any panel, placed by the alignment (none: filling the cover).
    HelpCover(QWidget* panel, Qt::Alignment alignment, std::function<void()> onDismiss,
              QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onDismiss_;
};

} // namespace kr
