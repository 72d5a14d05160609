/*
 * Keeps the last caught pad name and supplies the base capture view with the binding, display text
 * and save title made from it.
 */
#pragma once

#include "Views/Mapper/CaptureView.h"

namespace kr {

// Learns a pedal or pad button.
class JoystickCaptureView final : public CaptureView {
public:
    JoystickCaptureView(CaptureInputs inputs, QWidget* parent = nullptr);

    std::optional<InputBinding> captured() const override;

protected:
    bool take(const InputMonitor::CapturedEvent& event) override;
    QString caught() const override;
    QString saveTitle(bool hasConflicts) const override;

private:
    // Empty until take() accepts a joystick event.
    std::optional<std::string> detected_;
};

} // namespace kr
