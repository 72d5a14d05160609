#pragma once

#include "Kit/EaseOut.h"

#include <QAbstractButton>
#include <QImage>

namespace kr {

class KRGlow;

// The product name in the pixel face, blue from bottom to top, that brightens
// toward white and glows with the output level. A plain button: no chrome.
class KRWordmark final : public QAbstractButton {
public:
    // The level 0 … 1 for a linear peak: linear in dB from −80 dBFS to full
    // scale, 0 for peaks of 0.0001 and below.
    static double level(float peak);

    explicit KRWordmark(QWidget* parent = nullptr, FrameClock& clock = FrameClock::main());

    // Moves the shown level toward the peak's over 0.08 s of the frame clock,
    // so that it repaints with the stage's frames and not between them.
    void setPeak(float peak);
    double shownLevel() const { return shown_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void show(double level);

    double shown_ = 0;
    double target_ = 0;
    EaseOut ease_;
    void drawFaces(double scale);

    // The name in its gradient and in white, in device pixels.
    QImage face_;
    QImage white_;
    KRGlow* glow_;
};

} // namespace kr
