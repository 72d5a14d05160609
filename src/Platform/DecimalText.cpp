#include "Platform/DecimalText.h"

#include <charconv>

namespace kr {

std::string decimalText(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string printed(text, end);
    if (printed.find_first_of(".ein") == std::string::npos) printed += ".0";
    return printed;
}

} // namespace kr
