#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kr {

// Why an input device could not be captured: the status that failed (or -1)
// and the text the routing panel shows for the device.
struct InputError {
    static constexpr std::string_view kDomain = "Korvalin.Input";

    int64_t code = 0;
    std::string description;

    bool operator==(const InputError&) const = default;
};

} // namespace kr
