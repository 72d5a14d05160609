#pragma once

#include <QString>
#include <QWidget>

namespace kr {

// One input channel's level as a bar over −60...0 dB on a well, filling the
// width it is given: red near full scale, else bright while the channel is
// heard and muted grey while it is not.
class RouteMeter final : public QWidget {
public:
    explicit RouteMeter(QWidget* parent = nullptr);

    void setPeak(float peak, bool audible);
    // 0...1 across the width; 0 at or below a peak of 0.001.
    static double level(float peak);
    // "Silent", else the peak in whole decibels ("-40 dB").
    static QString valueText(float peak);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float peak_ = 0.0f;
    bool audible_ = true;
};

} // namespace kr
