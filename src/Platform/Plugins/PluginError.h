#pragma once

#include <string>

namespace kr {

// Why the component layer could not instantiate or configure a plug-in, in
// words a person can read.
struct PluginError {
    std::string message;
    // The host's own errors print as their case name ("instantiationFailed");
    // the platform's print their message. Empty for the platform's.
    std::string caseName{};
    bool operator==(const PluginError&) const = default;

    // The error in a printed diagnostic line.
    const std::string& printed() const { return caseName.empty() ? message : caseName; }
};

} // namespace kr
