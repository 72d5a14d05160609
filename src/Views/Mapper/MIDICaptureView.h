#pragma once

#include "Views/Mapper/CaptureView.h"

class QCheckBox;

namespace kr {

// Learns a MIDI message: its kind, number and channel, or any channel.
class MIDICaptureView final : public CaptureView {
public:
    MIDICaptureView(CaptureInputs inputs, QWidget* parent = nullptr);

    std::optional<InputBinding> captured() const override;
    void setMatchAnyChannel(bool on);

protected:
    bool take(const InputMonitor::CapturedEvent& event) override;
    QString caught() const override;

private:
    struct Message {
        std::string kind;
        int64_t number;
        int64_t channel;
    };
    std::optional<Message> detected_;
    bool matchAnyChannel_ = false;
    QCheckBox* tick_;
};

} // namespace kr
