#pragma once

#include <optional>
#include <string_view>

namespace kr {

// The text form of an enumeration: specialise RawValues<E> with a static
// `table` of {case, text} pairs; every case appears once.
template <class E> struct RawValues;

template <class E> constexpr std::string_view rawValue(E value) {
    for (const auto& [item, text] : RawValues<E>::table)
        if (item == value) return text;
    return {};
}

// The case whose text is exactly `text`, or none.
template <class E> constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& [item, raw] : RawValues<E>::table)
        if (raw == text) return item;
    return std::nullopt;
}

} // namespace kr
