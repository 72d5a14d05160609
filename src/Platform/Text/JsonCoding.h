#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Strict decoding helpers for records read from files we do not control: a value
// of the wrong kind or out of range fails with a json exception instead of being
// converted silently (or with undefined behaviour).
namespace kr {

// A whole number within int64 (an integral float such as 2.0 counts).
int64_t jsonInteger(const nlohmann::json& j);

// A number within the range of a 32-bit float.
float jsonFloat(const nlohmann::json& j);

// The case of a raw-value enum whose rows (declaration order) carry `raw`.
template <class E, class Row, std::size_t N>
std::optional<E> enumFromRaw(const std::array<Row, N>& rows, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i) {
        if (rows[i].raw == raw) return static_cast<E>(i);
    }
    return std::nullopt;
}

// Decodes a raw-value enum; an unknown text fails like a mistyped value.
template <class E, class Row, std::size_t N>
E jsonEnum(const nlohmann::json& j, const std::array<Row, N>& rows, const char* typeName) {
    const auto& raw = j.get_ref<const nlohmann::json::string_t&>();
    if (auto value = enumFromRaw<E>(rows, raw)) return *value;
    throw nlohmann::json::type_error::create(
        302, std::string("unknown ") + typeName + " \"" + raw + "\"", &j);
}

// Appends the value as dump(2) writes it `depth` levels inside a document (a
// top-level member's value is 1 deep): every line after its first indented.
void appendPrettyJson(std::string& text, const nlohmann::json& value, int depth);

} // namespace kr
