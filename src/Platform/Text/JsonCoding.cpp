#include "Platform/Text/JsonCoding.h"

#include <cmath>
#include <limits>

namespace kr {

int64_t jsonInteger(const nlohmann::json& j) {
    if (j.is_number_integer()) {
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
    if (std::abs(value) > std::numeric_limits<float>::max()) {
        throw nlohmann::json::type_error::create(302, "number out of float range", &j);
    }
    return static_cast<float>(value);
}

} // namespace kr
