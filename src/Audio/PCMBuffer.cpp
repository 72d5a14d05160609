#include "Audio/PCMBuffer.h"

#include <algorithm>

namespace kr {

// The channels are not zero-filled: a large capacity then costs only the
// memory the writer actually touches.
PCMBuffer::PCMBuffer(double sampleRate, int64_t frameCapacity)
    : sampleRate_(sampleRate), frameCapacity_(std::max<int64_t>(frameCapacity, 0)),
      channels_{std::make_unique_for_overwrite<float[]>(static_cast<size_t>(frameCapacity_)),
                std::make_unique_for_overwrite<float[]>(static_cast<size_t>(frameCapacity_))} {
}

void PCMBuffer::setFrameLength(int64_t frames) {
    frameLength_ = std::clamp<int64_t>(frames, 0, frameCapacity_);
}

std::span<float> PCMBuffer::channel(int index) {
    return {channels_[index].get(), static_cast<size_t>(frameLength_)};
}

std::span<const float> PCMBuffer::channel(int index) const {
    return {channels_[index].get(), static_cast<size_t>(frameLength_)};
}

} // namespace kr
