#pragma once

#include "Platform/Queues/Subscription.h"

#include <QWidget>
#include <functional>
#include <vector>

namespace kr {

class LooperState;
class PixelHFader;
class ViewTuningState;

// The looper's input pan ("P") and gain ("V") as two pixel faders side by
// side; the callbacks apply what the performer sets.
class InputFaders final : public QWidget {
public:
    InputFaders(LooperState& state, ViewTuningState& viewTuning,
                std::function<void(float)> onVolChange, std::function<void(float)> onPanChange,
                QWidget* parent = nullptr);

    PixelHFader* panFader() const { return pan_; }
    PixelHFader* volFader() const { return vol_; }

private:
    PixelHFader* pan_;
    PixelHFader* vol_;
    std::vector<Subscription> watches_;
};

} // namespace kr
