/*
 * Reduces a message's argument list to a number, an on/off answer or a line of text. The number
 * and on/off rules look at the first argument alone, while pretty shows them all. integerOf builds
 * on valueOf, so both give none for a missing or textual argument.
 */
#include "OSC/OSCArgRules.h"

#include <cmath>
#include <cstdio>

namespace kr::OSCArgRules {

std::optional<float> valueOf(const std::vector<OSCValue>& args) {
    if (args.empty()) return std::nullopt;
    if (const auto* i = std::get_if<int64_t>(&args[0])) return static_cast<float>(*i);
    if (const auto* f = std::get_if<float>(&args[0])) return *f;
    if (const auto* b = std::get_if<bool>(&args[0])) return *b ? 1.0f : 0.0f;
    return std::nullopt;
}

std::optional<int64_t> integerOf(const std::vector<OSCValue>& args) {
    const auto value = valueOf(args);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    const double rounded = std::round(static_cast<double>(*value));
    // The upper bound is exclusive: 2^63 exists as a double but not as an int64_t, while -2^63
    // still fits.
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(rounded);
}

// A button that sends 1 on press and 0 on release toggles once. A string counts as on, a NaN as
// off.
bool toggleOn(const std::vector<OSCValue>& args) {
    if (args.empty()) return true;
    if (const auto* i = std::get_if<int64_t>(&args[0])) return *i >= 1;
    if (const auto* f = std::get_if<float>(&args[0])) return *f > 0;
    if (const auto* b = std::get_if<bool>(&args[0])) return *b;
    return true;
}

bool pressed(const std::vector<OSCValue>& args) {
    if (args.empty()) return true;
    if (const auto* i = std::get_if<int64_t>(&args[0])) return *i > 0;
    if (const auto* f = std::get_if<float>(&args[0])) return *f > 0;
    if (const auto* b = std::get_if<bool>(&args[0])) return *b;
    return true;
}

// std::clamp would keep a NaN.
float unit(float v) {
    const float top = v < 1.0f ? v : 1.0f;
    return std::isnan(v) ? 1.0f : (top < 0.0f ? 0.0f : top);
}

std::string pretty(const std::vector<OSCValue>& args) {
    std::string text;
    for (const OSCValue& arg : args) {
        if (!text.empty()) text += ' ';
        if (const auto* i = std::get_if<int64_t>(&arg)) {
            text += std::to_string(*i);
        } else if (const auto* f = std::get_if<float>(&arg)) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.4g", static_cast<double>(*f));
            text += buffer;
        } else if (const auto* s = std::get_if<std::string>(&arg)) {
            // Quotes tell the text "1" from the number 1 and keep an empty string visible.
            text += '"' + *s + '"';
        } else {
            // std::get throws for another alternative, so a type added to OSCValue needs a branch
            // above.
            text += std::get<bool>(arg) ? "T" : "F";
        }
    }
    return text;
}

} // namespace kr::OSCArgRules
