#pragma once

#include <string>

namespace kr {

// Why the component layer could not instantiate or configure a plug-in, in
// words a person can read.
struct PluginError {
    std::string message;
    bool operator==(const PluginError&) const = default;
};

} // namespace kr
