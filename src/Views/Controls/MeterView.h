#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

namespace kr {

class ViewTuningState;

// One meter block: the colour at 0.3 + 0.7 × level, washed toward white by
// 0.85 × level; the level is limited to 0...1 (NaN counts as 0).
void drawMeterBlock(QPainter& painter, const QRectF& rect, double level, const QColor& color);

// A block peak meter: one block at the larger peak filling the frame
// (unified), or a left and a right block `kerfinMeterWidth` wide, 1 pt apart,
// at the leading edge (stereo). Takes whatever size its parent gives it.
class MeterView final : public QWidget {
public:
    MeterView(float peakL, float peakR, ViewTuningState& viewTuning, QColor color, bool unified,
              QWidget* parent = nullptr);

    void setPeaks(float peakL, float peakR);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float peakL_;
    float peakR_;
    ViewTuningState& viewTuning_;
    QColor color_;
    bool unified_;
};

} // namespace kr
