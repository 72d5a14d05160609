#pragma once

#include "Platform/Plugins/PluginDescription.h"

#include <optional>
#include <string>

namespace kr {

// What the user interface shows of one plug-in slot.
struct AUSlotInfo {
    bool loaded = false; // the slot holds a render block
    std::string name;    // the display name; empty when nothing is loaded
    bool bypass = false;
    std::optional<PluginDescription> componentDescription;

    bool operator==(const AUSlotInfo&) const = default;

    // Not loaded, no name, not bypassed, no component.
    static const AUSlotInfo empty;
};

} // namespace kr
