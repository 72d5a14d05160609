#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Strict readers of the fields of a JSON message body. A required key that is
// missing, null or of another type throws nlohmann::json::exception; so does
// an integer that does not fit its field (no silent wrapping or truncation).
// An optional key that is missing or null leaves the field absent.
namespace kr::JSONField {

void read(const nlohmann::json& object, const char* key, std::string& out);
void read(const nlohmann::json& object, const char* key, bool& out);
void read(const nlohmann::json& object, const char* key, int64_t& out);
void read(const nlohmann::json& object, const char* key, uint64_t& out);

template <class T>
void readOptional(const nlohmann::json& object, const char* key, std::optional<T>& out) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        out.reset();
        return;
    }
    T value{};
    read(object, key, value);
    out = std::move(value);
}

// Sets `key` only when the value is present.
template <class T>
void writeOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

} // namespace kr::JSONField
