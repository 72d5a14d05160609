#pragma once

#include "Platform/Plugins/PluginDescription.h"

#include <string>

namespace kr {

// One installed plug-in as the component layer lists it.
struct PluginComponent {
    PluginDescription description;
    std::string name;
    std::string manufacturerName;
    bool operator==(const PluginComponent&) const = default;
};

} // namespace kr
