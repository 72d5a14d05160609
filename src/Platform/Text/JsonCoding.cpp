/*
 * Narrows JSON numbers to int64 or float, checking the range before each conversion and throwing
 * type_error 302 on a misfit, and indents a value's dump for use inside a larger document.
 */
#include "Platform/Text/JsonCoding.h"

#include <cmath>
#include <limits>

namespace kr {

int64_t jsonInteger(const nlohmann::json& j) {
    if (j.is_number_integer()) {
        // Without this check 9223372036854775808 (2^63), which the library holds as unsigned,
        // would come out negative.
        if (j.is_number_unsigned() &&
            j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            throw nlohmann::json::type_error::create(302, "integer out of range", &j);
        }
        return j.get<int64_t>();
    }
    if (j.is_number_float()) {
        const double value = j.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (value == std::trunc(value) && value >= -0x1p63 && value < 0x1p63) {
            return static_cast<int64_t>(value);
        }
        throw nlohmann::json::type_error::create(302, "number is not a whole int64", &j);
    }
    throw nlohmann::json::type_error::create(
        302, std::string("expected an integer, got ") + j.type_name(), &j);
}

float jsonFloat(const nlohmann::json& j) {
    if (!j.is_number()) {
        throw nlohmann::json::type_error::create(
            302, std::string("expected a number, got ") + j.type_name(), &j);
    }
    const double value = j.get<double>();
    // Compared as a double, before the cast: 1e39 is refused here, while a fraction that float
    // cannot hold exactly is merely rounded.
    if (std::abs(value) > std::numeric_limits<float>::max()) {
        throw nlohmann::json::type_error::create(302, "number out of float range", &j);
    }
    return static_cast<float>(value);
}

void appendPrettyJson(std::string& text, const nlohmann::json& value, int depth) {
    // At depth 1 the object {"a":1} dumps as three lines; the second goes from two spaces of
    // indent to four and the closing brace from none to two. The first line stays bare because it
    // follows the key.
    const std::string pretty = value.dump(2);
    const std::string lineStart = "\n" + std::string(2 * static_cast<size_t>(depth), ' ');
    // A newline inside a string is written escaped: each one here ends a line.
    size_t from = 0;
    for (size_t end; (end = pretty.find('\n', from)) != std::string::npos; from = end + 1) {
        text.append(pretty, from, end - from);
        text += lineStart;
    }
    text.append(pretty, from);
}

} // namespace kr
