#pragma once

#include <cstdint>
#include <utility>

namespace kr {

// Which way the head moves; the raw value is its step in frames, as stored.
enum class TapeDirection : int64_t {
    forward = 1,
    reverse = -1,
};

// −1 is reverse; any other stored value plays forward.
constexpr TapeDirection tapeDirectionFromRaw(int64_t raw) {
    return raw == -1 ? TapeDirection::reverse : TapeDirection::forward;
}

// The head's step per frame at normal speed: +1 or −1.
constexpr int64_t step(TapeDirection direction) {
    return std::to_underlying(direction);
}

constexpr TapeDirection reversed(TapeDirection direction) {
    return direction == TapeDirection::forward ? TapeDirection::reverse : TapeDirection::forward;
}

} // namespace kr
