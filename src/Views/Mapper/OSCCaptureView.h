#pragma once

#include "Views/Mapper/CaptureView.h"

namespace kr {

class MapperField;

// Learns an OSC address, or takes one typed by the performer.
class OSCCaptureView final : public CaptureView {
public:
    OSCCaptureView(CaptureInputs inputs, QWidget* parent = nullptr);

    std::optional<InputBinding> captured() const override;
    // The path to save: the caught address, else the typed text when not empty.
    std::optional<std::string> path() const;

protected:
    bool take(const InputMonitor::CapturedEvent& event) override;
    QString caught() const override;

private:
    std::optional<std::string> detected_;
    MapperField* manual_;
};

} // namespace kr
