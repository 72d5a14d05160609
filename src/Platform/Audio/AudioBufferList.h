#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kr {

// One buffer of samples handed to or from a plug-in; non-interleaved float
// audio, so one channel per buffer.
struct AudioBuffer {
    uint32_t channelCount = 1;
    uint32_t byteSize = 0;
    float* data = nullptr;
};

// The buffers of one render call, in storage the caller owns.
using AudioBufferList = std::span<AudioBuffer>;

// Two one-channel buffers of `frames` frames: left, then right.
inline std::array<AudioBuffer, 2> stereoBuffers(float* left, float* right, uint32_t frames) {
    const auto bytes = static_cast<uint32_t>(frames * sizeof(float));
    return {AudioBuffer{1, bytes, left}, AudioBuffer{1, bytes, right}};
}

} // namespace kr
