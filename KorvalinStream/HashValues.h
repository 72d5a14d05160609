#pragma once

#include <cstddef>
#include <functional>

namespace kr {

// One hash of several values, for records that are used as keys.
template <class... T> size_t hashValues(const T&... values) {
    size_t seed = 0;
    ((seed ^= std::hash<T>{}(values) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)), ...);
    return seed;
}

} // namespace kr
