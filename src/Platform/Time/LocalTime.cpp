/*
 * Formats a local time through a 64-byte buffer; a text that does not fit comes back empty.
 */
#include "Platform/Time/LocalTime.h"

namespace kr {

std::string localTimeText(std::time_t time, const char* format) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[64];
    const size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

} // namespace kr
