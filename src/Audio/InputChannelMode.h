#pragma once

#include <cstdint>

namespace kr {

// Which input channels reach the looper; the raw values are the stored ones.
enum class InputChannelMode : int64_t {
    stereo = 0,
    leftToBoth = 1,
    rightToBoth = 2,
    monoSum = 3,
};

// A stored mode the looper does not know takes the input as delivered: stereo.
constexpr InputChannelMode inputChannelModeFromRaw(int64_t raw) {
    return raw >= 0 && raw <= 3 ? InputChannelMode{raw} : InputChannelMode::stereo;
}

} // namespace kr
