#pragma once

#include "Kit/FrameClock.h"

#include <QWidget>

namespace kr {

// Shows its content through the dither-in reveal: hidden until `delay` has
// passed since it was shown, then 12 steps of 30 ms in 2-point cells, whole
// from 0.36 s after the delay, and 20 ms later it stops watching the clock
// for good. With reduce motion the content is whole at once. Shown again
// before it has arrived, it starts over. Takes ownership of the content.
class VXDitherInHost final : public QWidget {
public:
    static constexpr double kWhole = 0.36;
    static constexpr double kArrival = 0.38;
    static constexpr int kCell = 2;

    VXDitherInHost(QWidget* content, double delay, FrameClock& clock = FrameClock::main(),
                   QWidget* parent = nullptr);

    bool arrived() const { return arrived_; }
    bool ticking() const { return static_cast<bool>(ticks_); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick(const FrameTick& frame);
    void reveal(double age);
    void arrive();

    QWidget* content_;
    double delay_;
    FrameClock& clock_;
    std::optional<double> start_;
    double age_ = -1;
    bool arrived_ = false;
    Subscription ticks_;
};

} // namespace kr
