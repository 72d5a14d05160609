#pragma once

#include "Views/Mapper/CaptureView.h"

namespace kr {

// Learns a key chord, in the order the key monitor names it.
class KeyboardCaptureView final : public CaptureView {
public:
    KeyboardCaptureView(CaptureInputs inputs, QWidget* parent = nullptr);

    std::optional<InputBinding> captured() const override;

protected:
    bool take(const InputMonitor::CapturedEvent& event) override;
    QString caught() const override;

private:
    std::vector<std::string> chord_;
};

} // namespace kr
