#pragma once

#include "Platform/Text/Hasher.h"

#include <cstddef>

namespace kr {

// One hash of several values, for records that are used as keys.
template <class... T> size_t hashValues(const T&... values) {
    Hasher hasher;
    (hasher.combine(values), ...);
    return hasher.value();
}

} // namespace kr
