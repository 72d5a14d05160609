/*
 * Formats a time by counting in whole tenths, which keeps the carry into minutes exact.
 */
#include "State/TimeText.h"

#include "Platform/Text/DecimalText.h"

#include <cmath>
#include <cstdint>

namespace kr {

std::string minutesAndTenths(double seconds) {
    const auto tenths = static_cast<int64_t>(std::round(seconds * 10));
    const int64_t minutes = tenths / 600;
    // For 65.5 s, 655 tenths leave 55 after one minute: "5.5" has three characters and gets a
    // leading zero.
    const std::string rest = fixedText(static_cast<double>(tenths - minutes * 600) / 10, 1);
    return std::to_string(minutes) + ":" + (rest.size() < 4 ? "0" : "") + rest;
}

} // namespace kr
