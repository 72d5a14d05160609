#pragma once

#include <algorithm>
#include <cstdint>

namespace kr {

// How fast the head moves over the tape; the raw values are the stored ones.
enum class TapeSpeed : int64_t {
    normal = 0,
    half = 1,
    doubled = 2,
};

// A stored speed held within the known ones.
constexpr TapeSpeed tapeSpeedFromRaw(int64_t raw) {
    return TapeSpeed{std::clamp<int64_t>(raw, 0, 2)};
}

} // namespace kr
