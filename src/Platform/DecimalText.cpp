#include "Platform/DecimalText.h"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace kr {

std::string decimalText(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string printed(text, end);
    if (printed.find_first_of(".ein") == std::string::npos) printed += ".0";
    return printed;
}

std::string fixedText(double value, int decimals) {
    char text[400]; // the largest double written out in full, and its decimals
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

std::optional<int64_t> decimalInteger(std::string_view text) {
    // from_chars takes a "-" but no "+"; a "+" may not be followed by a "-".
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return number;
}

std::optional<double> cNumber(std::string_view text) {
    // strtod would skip leading white space; the text must be the number alone.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string terminated(text);
    char* end = nullptr;
    const double number = strtod_l(terminated.c_str(), &end, cLocale);
    if (end != terminated.c_str() + terminated.size()) return std::nullopt;
    return number;
}

} // namespace kr
