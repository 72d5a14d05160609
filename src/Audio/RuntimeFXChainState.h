#pragma once

#include "Audio/FXSlot.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace kr {

// A runtime effect chain: three slots processed in order.
struct RuntimeFXChainState {
    static constexpr int64_t kSlotCount = 3;

    FXSlot slot0;
    FXSlot slot1;
    FXSlot slot2;

    bool operator==(const RuntimeFXChainState&) const = default;

    // Slot 0, 1 or 2; null for any other number.
    FXSlot* slot(int64_t index);
    const FXSlot* slot(int64_t index) const;

    // "Delay II → Hall I" for the active slots in order, "none" when all are off.
    std::string summary() const;
};

// "I", "II", "III" for stages 0, 1, 2; "?" for any other.
std::string_view stageNumeral(int64_t stage);

// "slot0", "slot1", "slot2": all required.
void to_json(nlohmann::json& j, const RuntimeFXChainState& chain);
void from_json(const nlohmann::json& j, RuntimeFXChainState& chain);

} // namespace kr
