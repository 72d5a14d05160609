/*
 * Reads one required field per call, testing the JSON type before converting, so that the
 * library's own conversions between numbers and booleans do not apply. The output is assigned last
 * and keeps its old value when a read throws.
 */
#include "KorvalinStream/JSONField.h"

#include <utility>

namespace kr::JSONField {

namespace {

[[noreturn]] void mistyped(const nlohmann::json& value, const char* key, const char* wanted) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be " + wanted,
                                             &value);
}

// Only JSON integers are taken, and only when they fit T exactly.
template <class T> T integer(const nlohmann::json& value, const char* key) {
    // Tested first because is_number_integer() is true for unsigned values too, and reading those
    // above the int64_t maximum as signed would turn them negative.
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (std::in_range<T>(number)) return static_cast<T>(number);
    } else if (value.is_number_integer()) {
        auto number = value.get<int64_t>();
        // A -1 read into uint64_t fails here and throws; 3.0 is a float and reaches neither
        // branch.
        if (std::in_range<T>(number)) return static_cast<T>(number);
    }
    mistyped(value, key, "an integer in range");
}

} // namespace

void read(const nlohmann::json& object, const char* key, std::string& out) {
    const auto& value = object.at(key);
    if (!value.is_string()) mistyped(value, key, "a string");
    out = value.get<std::string>();
}

void read(const nlohmann::json& object, const char* key, bool& out) {
    const auto& value = object.at(key);
    if (!value.is_boolean()) mistyped(value, key, "a boolean");
    out = value.get<bool>();
}

void read(const nlohmann::json& object, const char* key, int64_t& out) {
    out = integer<int64_t>(object.at(key), key);
}

void read(const nlohmann::json& object, const char* key, uint64_t& out) {
    out = integer<uint64_t>(object.at(key), key);
}

} // namespace kr::JSONField
