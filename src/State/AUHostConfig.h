#pragma once

#include "State/AUSlotPersistence.h"

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace kr {

// The saved plug-in setup, stored under "auPlugins" in config.json: one entry
// per slot of the instrument rack and of the input and output effect chains,
// empty for a slot without a plug-in.
struct AUHostConfig {
    using Slots = std::vector<std::optional<AUSlotPersistence>>;
    static constexpr size_t kInstrumentSlotCount = 2;
    static constexpr size_t kEffectSlotCount = 8;

    Slots instrumentSlots = Slots(kInstrumentSlotCount);
    Slots inputEffectSlots = Slots(kEffectSlotCount);
    Slots outputEffectSlots = Slots(kEffectSlotCount);

    bool operator==(const AUHostConfig&) const = default;
};

// Each list may be absent; a shorter list is padded with empty slots at its
// end to 2, 8 and 8 entries, a longer one is kept whole. Empty slots are null.
void to_json(nlohmann::json& j, const AUHostConfig& config);
void from_json(const nlohmann::json& j, AUHostConfig& config);

} // namespace kr
