#pragma once

#include "Platform/Plugins/PluginComponents.h"
#include "Platform/Plugins/PluginDescription.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// One installed plug-in as the pickers list it; `id` keys the lists.
struct AUComponentInfo {
    std::string id; // the type in decimal, ":", the URI
    std::string name;
    std::string manufacturerName;
    PluginDescription componentDescription;
    std::string typeName; // the label the caller passed with the type
    bool operator==(const AUComponentInfo&) const = default;
};

// The installed plug-ins of `type`, sorted by name as the user's language
// sorts, ignoring case; equal names keep the component layer's order.
std::vector<AUComponentInfo> discoverAUComponents(const PluginComponents& components, uint32_t type,
                                                  std::string_view typeName);

} // namespace kr
