#pragma once

#include "Kit/EaseOut.h"

#include <QPixmap>
#include <QWidget>

namespace kr {

// A still picture of what its parent showed before a change, laid over the
// parent and fading out so that the change dissolves in. Clicks pass through
// to what lies below; it deletes itself once it has faded.
class FadeOutCover final : public QWidget {
public:
    FadeOutCover(QPixmap before, double duration, QWidget* parent,
                 FrameClock& clock = FrameClock::main());

    double opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPixmap before_;
    double opacity_ = 1;
    EaseOut fade_;
};

} // namespace kr
