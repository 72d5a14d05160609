#pragma once

#include "Audio/Dsp.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kr {

class TapeBuffer;

// The sampler's store of interleaved stereo float frames; its capacity never
// changes. The recorder writes samples on the render thread while the main
// thread draws and normalizes them, so every sample is loaded and stored whole
// as a relaxed atomic, and `length` is atomic.
class KerfinBuffer {
public:
    // A length ≤ 0 gives one silent frame.
    KerfinBuffer(double sampleRate, int64_t length);
    KerfinBuffer(const KerfinBuffer&) = delete;
    KerfinBuffer& operator=(const KerfinBuffer&) = delete;

    int64_t capacity() const { return capacity_; }
    double sampleRate() const { return sampleRate_; }

    int64_t length() const { return length_.load(std::memory_order_relaxed); }
    void setLength(int64_t frames) { length_.store(frames, std::memory_order_relaxed); }

    // Frames 0 ... capacity - 1; channel 0 is left, 1 right.
    float sample(int64_t frame, int channel) const {
        return std::atomic_ref<float>(samples_[2 * frame + channel])
            .load(std::memory_order_relaxed);
    }
    void setSample(int64_t frame, int channel, float value) {
        std::atomic_ref<float>(samples_[2 * frame + channel])
            .store(value, std::memory_order_relaxed);
    }
    StereoFrame frame(int64_t index) const { return {sample(index, 0), sample(index, 1)}; }
    void setFrame(int64_t index, StereoFrame value) {
        setSample(index, 0, value.left);
        setSample(index, 1, value.right);
    }

    // Every sample 0; the length is left alone.
    void clear();

    // length = max(min(capacity, length), 1); frame i = softClip(playVol × tape
    // frame start + i). Frames the tape does not hold, and the rest of the
    // capacity, are silent.
    void loadFromTape(const TapeBuffer& tape, int64_t start, int64_t length, float playVol);

private:
    int64_t capacity_;
    double sampleRate_;
    std::unique_ptr<float[]> samples_;
    std::atomic<int64_t> length_;
};

} // namespace kr
