#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace kr::VXStream {

// The subscribe body a listener sends first after connecting.
struct Sub {
    std::optional<std::string> app{}; // the listener's application id
    std::string an;                   // the listener's application display name
    std::string dev;                  // the listener's device name
    std::optional<bool> probe{};      // true: the connection only waits for the hello

    bool operator==(const Sub&) const = default;
};

// "an" and "dev" are required; absent optionals are left out.
void to_json(nlohmann::json& j, const Sub& sub);
void from_json(const nlohmann::json& j, Sub& sub);

} // namespace kr::VXStream

template <> struct std::hash<kr::VXStream::Sub> {
    size_t operator()(const kr::VXStream::Sub& sub) const noexcept;
};
