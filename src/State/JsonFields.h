#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// Typed, range-checked coding of the records kept in config.json. A record
// lists its fields once, in declaration order, as a tuple of Field; that list
// drives both decoding and encoding. Errors name the key path and the
// problem, never the value, so a secret in the file is never printed.
namespace kr::jsonfields {

using Json = nlohmann::json;

// A field that could not be decoded or encoded, e.g. key "viewTuning.mixerGrid"
// must be an integer.
class FieldError : public std::runtime_error {
public:
    FieldError(std::string path, std::string problem);

    // The same problem seen from the enclosing object (a key) or list.
    FieldError within(std::string_view parent) const;
// GCC 12 at -O3: a false -Wrestrict in std::string's operator+
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    FieldError atIndex(size_t index) const {
        return within("[" + std::to_string(index) + "]");
    }
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

    const std::string& path() const {
        return path_;
    }
    const std::string& problem() const {
        return problem_;
    }

private:
    std::string path_;
    std::string problem_;
};

// What an absent or null key means for a field that is not a std::optional.
enum class WhenAbsent { fail, keepDefault };

template <class Record, class T> struct Field {
    const char* key;
    T Record::*member;
    WhenAbsent absent = WhenAbsent::fail;
};
// Spelt out for compilers without aggregate deduction (the fuzz build's clang 16).
template <class Record, class T> Field(const char*, T Record::*) -> Field<Record, T>;
template <class Record, class T> Field(const char*, T Record::*, WhenAbsent) -> Field<Record, T>;

template <class T> inline constexpr bool isOptional = false;
template <class T> inline constexpr bool isOptional<std::optional<T>> = true;

void requireObject(const Json& value);

void decode(const Json& value, bool& out);
void decode(const Json& value, double& out);
// A number within the range of a 32-bit float.
void decode(const Json& value, float& out);
void decode(const Json& value, std::string& out);
// A signed or unsigned value, given as a whole number, within the range of T.
int64_t decodeInteger(const Json& value, int64_t min, uint64_t max);

template <std::integral T>
requires(!std::same_as<T, bool>) void decode(const Json& value, T& out) {
    out = static_cast<T>(decodeInteger(value, static_cast<int64_t>(std::numeric_limits<T>::min()),
                                       static_cast<uint64_t>(std::numeric_limits<T>::max())));
}

template <class T> void decode(const Json& value, std::optional<T>& out);
template <class T> void decode(const Json& value, std::vector<T>& out);

// A library error's message without its "[json.exception...] " tag.
std::string libraryMessage(const Json::exception& error);
// A library error from a nested record's own decoding, as a FieldError.
FieldError nestedError(const Json::exception& error);

// A nested record, or a raw-value enum, decodes through its own from_json.
template <class T>
requires std::is_class_v<T> || std::is_enum_v<T>
void decode(const Json& value, T& out) {
    try {
        from_json(value, out);
    } catch (const Json::exception& error) {
        throw nestedError(error);
    }
}

template <class T> void decode(const Json& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return;
    }
    T inner{};
    decode(value, inner);
    out = std::move(inner);
}

template <class T> void decode(const Json& value, std::vector<T>& out) {
    if (!value.is_array()) throw FieldError("", "must be a list");
    std::vector<T> items;
    items.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        T item{}; // decoded apart: std::vector<bool> has no bool& to decode into
        try {
            decode(value[i], item);
        } catch (const FieldError& error) {
            throw error.atIndex(i);
        }
        items.push_back(std::move(item));
    }
    out = std::move(items);
}

Json encode(double value);

// Fails on a NaN or an infinity anywhere in an encoded document: JSON would
// write it as null, and the file would no longer decode.
void requireFinite(const Json& value);

template <class T> Json encode(const T& value) {
    if constexpr (isOptional<T>) {
        return value ? encode(*value) : Json(nullptr);
    } else if constexpr (requires { value.begin(); } && !std::same_as<T, std::string>) {
        Json list = Json::array();
        for (size_t i = 0; const auto& item : value) {
            try {
                list.push_back(encode(item));
            } catch (const FieldError& error) {
                throw error.atIndex(i);
            }
            ++i;
        }
        return list;
    } else {
        return Json(value);
    }
}

template <class Record, class T>
void readField(const Json& object, Record& record, const Field<Record, T>& field) {
    auto found = object.find(field.key);
    if (found == object.end() || found->is_null()) {
        if constexpr (isOptional<T>) {
            (record.*field.member).reset();
        } else if (field.absent == WhenAbsent::fail) {
            throw FieldError(field.key, found == object.end() ? "is missing" : "is null");
        }
        return;
    }
    try {
        decode(*found, record.*field.member);
    } catch (const FieldError& error) {
        throw error.within(field.key);
    }
}

template <class Record, class T>
void writeField(Json& object, const Record& record, const Field<Record, T>& field) {
    const T& value = record.*field.member;
    if constexpr (isOptional<T>) {
        if (!value) return; // optional fields are left out when empty
    }
    try {
        object[field.key] = encode(value);
    } catch (const FieldError& error) {
        throw error.within(field.key);
    }
}

// A record decoded from its defaults: the fields are read in list order and the
// first failure ends the decoding.
template <class Record, class... Fields>
Record readFields(const Json& object, const std::tuple<Fields...>& fields) {
    requireObject(object);
    Record record{};
    std::apply([&](const auto&... field) { (readField(object, record, field), ...); }, fields);
    return record;
}

template <class Record, class... Fields>
Json writeFields(const Record& record, const std::tuple<Fields...>& fields) {
    Json object = Json::object();
    std::apply([&](const auto&... field) { (writeField(object, record, field), ...); }, fields);
    return object;
}

} // namespace kr::jsonfields
