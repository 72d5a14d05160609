#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace kr {

// Stereo 32-bit float audio in two separate channels at one sample rate. The
// capacity is fixed when the buffer is made; the frame length says how much of
// it holds audio. Frames beyond the length are unspecified.
class PCMBuffer {
public:
    // Throws std::bad_alloc when the memory cannot be had.
    PCMBuffer(double sampleRate, int64_t frameCapacity);

    double sampleRate() const { return sampleRate_; }
    int64_t frameCapacity() const { return frameCapacity_; }
    int64_t frameLength() const { return frameLength_; }
    // Clamped to 0...capacity.
    void setFrameLength(int64_t frames);

    // The channel's frames up to the frame length; channel 0 is left, 1 right.
    std::span<float> channel(int index);
    std::span<const float> channel(int index) const;
    // The whole capacity of a channel, for writers.
    float* channelData(int index) { return channels_[index].get(); }

private:
    double sampleRate_;
    int64_t frameCapacity_;
    int64_t frameLength_ = 0;
    std::unique_ptr<float[]> channels_[2];
};

} // namespace kr
