#pragma once

#include "Platform/PluginDescription.h"

#include <optional>
#include <string>

namespace kr {

// What the user interface shows of one plug-in slot. A default record is the
// empty slot: nothing loaded, no name, not bypassed, no description.
struct AUSlotInfo {
    bool loaded = false; // the slot holds a running plug-in
    std::string name;
    bool bypass = false;
    std::optional<PluginDescription> componentDescription;

    bool operator==(const AUSlotInfo&) const = default;
};

} // namespace kr
