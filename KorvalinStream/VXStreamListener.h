#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kr {

// An application connected to a destination to receive the stream.
struct VXStreamListener {
    std::optional<std::string> app;
    std::string appName;
    std::string device;
    bool isThisDevice = false;
    std::string destination;

    bool operator==(const VXStreamListener&) const = default;

    // "CHECK (Studio)", or "CHECK (this device)" for a listener on this machine.
    std::string label() const;
};

} // namespace kr

template <> struct std::hash<kr::VXStreamListener> {
    size_t operator()(const kr::VXStreamListener& listener) const noexcept;
};
