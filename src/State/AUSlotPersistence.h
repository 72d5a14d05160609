#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace kr {

// One saved plug-in slot: which plug-in (its type code and LV2 URI) and
// whether the slot is bypassed.
struct AUSlotPersistence {
    uint32_t componentType = 0;
    std::string pluginURI;
    bool bypass = false;

    bool operator==(const AUSlotPersistence&) const = default;
};

// "componentType" (unsigned 32-bit) and "pluginURI" (not empty) are required;
// "bypass" may be absent (false). All three keys are written.
void to_json(nlohmann::json& j, const AUSlotPersistence& slot);
void from_json(const nlohmann::json& j, AUSlotPersistence& slot);

} // namespace kr
