#pragma once

#include <cstdint>
#include <string>

namespace kr {

// Names one installed plug-in: its component type and its URI. Two
// descriptions are the same plug-in when both fields are equal.
struct PluginDescription {
    uint32_t type = 0;
    std::string uri;
    bool operator==(const PluginDescription&) const = default;
};

// The two component types that the plug-in slots host. The numbers are stored
// in the saved plug-in setup and must not change.
inline constexpr uint32_t kPluginTypeInstrument = 1635085685;
inline constexpr uint32_t kPluginTypeEffect = 1635083896;

} // namespace kr
