#pragma once

#include "Kit/EaseOut.h"

#include <QWidget>

namespace kr {

// Holds content of a fixed width that moves in from the leading edge and out
// to it: the holder's width eases between 0 and the content's with the
// content's trailing edge on the holder's, so what follows it gives way as it
// comes. Made at full width; `leave` deletes it once it has gone. Takes
// ownership of the content.
class LeadingEdgeMove final : public QWidget {
public:
    LeadingEdgeMove(QWidget* content, int width, FrameClock& clock = FrameClock::main(),
                    QWidget* parent = nullptr);

    void enter(double duration);
    void leave(double duration);
    bool moving() const { return move_.running(); }
    QWidget* content() const { return content_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* content_;
    int width_;
    EaseOut move_;
};

} // namespace kr
