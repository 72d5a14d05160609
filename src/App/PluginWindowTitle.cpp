/*
 * Turns a slot key into a window title by matching a known prefix and adding one to the number
 * behind it.
 */
#include "App/PluginWindowTitle.h"

#include <charconv>
#include <cstdint>
#include <utility>

namespace kr {

namespace {

// A whole decimal number with an optional sign, nothing else.
bool readsAsNumber(std::string_view text, int64_t& number) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // std::from_chars accepts a minus but no plus, so the plus is stripped by hand; without
        // this test "+-3" would read as -3.
        if (text.starts_with('-') || text.starts_with('+')) return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The largest number has no successor to show.
    return !text.empty() && error == std::errc() && end == text.data() + text.size() &&
           number < INT64_MAX;
}

} // namespace

std::string pluginWindowTitle(std::string_view slotKey) {
    static constexpr std::pair<std::string_view, std::string_view> labels[] = {
        {"inFx", "Input FX"}, {"outFx", "Output FX"}, {"inst", "Instrument"}};
    for (const auto& [prefix, label] : labels) {
        int64_t number = 0;
        // "inFx+3" gives "Input FX 4"; "inFx" and "inFx3a" fail the number test and come back
        // unchanged.
        if (slotKey.starts_with(prefix) && readsAsNumber(slotKey.substr(prefix.size()), number))
            return std::string(label) + " " + std::to_string(number + 1);
    }
    return std::string(slotKey);
}

} // namespace kr
