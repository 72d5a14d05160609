#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kr {

// A 128-bit identifier. Fresh ones are random (version 4); the text form is
// the canonical 8-4-4-4-12 hexadecimal form, written in upper case.
class UUID {
public:
    // Sixteen random bytes from the system's generator, version and variant set.
    static UUID random();
    // Only the canonical form (36 characters with hyphens; either case).
    static std::optional<UUID> parse(std::string_view text);

    std::string uppercaseText() const;

    auto operator<=>(const UUID&) const = default;

private:
    std::array<uint8_t, 16> bytes_{};
};

// As its upper-case text; reading accepts only a string in the canonical form.
void to_json(nlohmann::json& j, const UUID& id);
void from_json(const nlohmann::json& j, UUID& id);

} // namespace kr
