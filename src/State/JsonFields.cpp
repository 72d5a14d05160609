/*
 * Checks JSON values by type and range before converting them, and reports a bad one as a
 * FieldError. The error starts with an empty path where the value is read, and each enclosing
 * level catches it and rethrows it through within(), so the full key path builds up from the
 * inside out. The header's templates drive these functions for whole records.
 */
#include "State/JsonFields.h"

#include <cmath>
#include <limits>

namespace kr::jsonfields {

namespace {

std::string describe(const std::string& path, const std::string& problem) {
    return path.empty() ? problem : "key \"" + path + "\" " + problem;
}

} // namespace

// The base is initialised before the members, so describe() reads both strings before they are
// moved from.
FieldError::FieldError(std::string path, std::string problem)
    : std::runtime_error(describe(path, problem)), path_(std::move(path)),
      problem_(std::move(problem)) {
}

// "mixerGrid" within "viewTuning" gives "viewTuning.mixerGrid"; "[2]" within "strips" gives
// "strips[2]", without a dot.
FieldError FieldError::within(std::string_view parent) const {
    std::string path(parent);
    if (!path_.empty()) path += (path_.front() == '[' ? "" : ".") + path_;
    return FieldError(std::move(path), problem_);
}

void requireObject(const Json& value) {
    if (!value.is_object()) throw FieldError("", "must be an object");
}

void decode(const Json& value, bool& out) {
    if (!value.is_boolean()) throw FieldError("", "must be true or false");
    out = value.get<bool>();
}

void decode(const Json& value, double& out) {
    if (!value.is_number()) throw FieldError("", "must be a number");
    out = value.get<double>();
}

void decode(const Json& value, float& out) {
    double wide = 0;
    decode(value, wide);
    if (std::fabs(wide) > std::numeric_limits<float>::max())
        throw FieldError("", "is out of range for a 32-bit float");
    out = static_cast<float>(wide);
}

void decode(const Json& value, std::string& out) {
    if (!value.is_string()) throw FieldError("", "must be a string");
    out = value.get<std::string>();
}

std::string libraryMessage(const Json::exception& error) {
    // what() starts with a tag such as "[json.exception.type_error.302] ".
    std::string_view text = error.what();
    if (auto tagEnd = text.find("] "); tagEnd != std::string_view::npos)
        text.remove_prefix(tagEnd + 2);
    return std::string(text);
}

// A FieldError is not a Json::exception, so one thrown by a nested record passes by this
// conversion with its path intact.
FieldError nestedError(const Json::exception& error) {
    return FieldError("", "is invalid: " + libraryMessage(error));
}

int64_t decodeInteger(const Json& value, int64_t min, uint64_t max) {
    const auto outOfRange = [&] {
        return FieldError("",
                          "is out of range " + std::to_string(min) + "..." + std::to_string(max));
    };
    // Tested first because is_number_integer() also accepts unsigned values. One above the int64_t
    // maximum is returned as a negative number, and the caller's cast to uint64_t restores it.
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number > max) throw outOfRange();
        return static_cast<int64_t>(number);
    }
    int64_t number = 0;
    if (value.is_number_integer()) {
        number = value.get<int64_t>();
    } else if (value.is_number_float()) {
        // A hand-edited 256.0 is still a whole number; 2.5 is not.
        const double real = value.get<double>();
        if (std::trunc(real) != real) throw FieldError("", "must be a whole number");
        // Converting a double of 2^63 or more to int64_t is undefined. Infinity equals its own
        // trunc, so it is stopped here; NaN already failed above.
        if (!(std::fabs(real) < 0x1p63)) throw outOfRange();
        number = static_cast<int64_t>(real);
    } else {
        throw FieldError("", "must be an integer");
    }
    // The sign test keeps a valid negative such as -5 from turning into a huge unsigned number and
    // failing against max.
    if (number < min || (number > 0 && static_cast<uint64_t>(number) > max)) throw outOfRange();
    return number;
}

void requireFinite(const Json& value) {
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        throw FieldError("", "is not a finite number");
    if (!value.is_structured()) return;
    for (const auto& item : value.items()) {
        try {
            requireFinite(item.value());
        } catch (const FieldError& error) {
            // items() gives an array's index as its key, so NaN in a second strip is reported as
            // "strips[1].gain".
            throw error.within(value.is_array() ? "[" + item.key() + "]" : item.key());
        }
    }
}

Json encode(double value) {
    // JSON has no form for these; writing null would make the file unreadable.
    if (!std::isfinite(value)) throw FieldError("", "is not a finite number");
    return Json(value);
}

} // namespace kr::jsonfields
