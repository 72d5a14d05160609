#pragma once

#include "Audio/RuntimeFXChainState.h"

#include <QWidget>
#include <cstdint>
#include <optional>

class QLabel;

namespace kr {

// The detail area's one-line hint while no loaded slot is selected.
class FXSlotDetailPlaceholder final : public QWidget {
public:
    explicit FXSlotDetailPlaceholder(QWidget* parent = nullptr);

    void setHint(std::optional<int64_t> selectedSlot, const RuntimeFXChainState& chain);
    static QString hint(std::optional<int64_t> selectedSlot, const RuntimeFXChainState& chain);

    QLabel& hintLabel() const { return *hint_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* hint_;
};

} // namespace kr
