#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kr {

class LooperState;

// The looper at one moment as the diagnostics server sends it: every member
// read from the looper state in one main-thread turn.
class DiagStateDocument {
public:
    // Main thread only.
    static DiagStateDocument build(const LooperState& state);

    // Compact JSON with the members of every object in name order; nothing when
    // a value cannot be written (a level that is not finite, text that is not
    // UTF-8).
    std::optional<std::string> text() const;

private:
    explicit DiagStateDocument(nlohmann::json value) : value_(std::move(value)) {}

    nlohmann::json value_;
};

} // namespace kr
