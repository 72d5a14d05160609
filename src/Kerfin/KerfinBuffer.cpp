/*
 * Holds a stereo clip as interleaved floats, left then right, in storage of fixed capacity.
 * Loading sets the length, silences everything and then copies tape frames in chunks, scaled and
 * soft-clipped.
 */
#include "Kerfin/KerfinBuffer.h"

#include "Audio/TapeBuffer.h"

#include <algorithm>
#include <array>
#include <span>

namespace kr {

KerfinBuffer::KerfinBuffer(double sampleRate, int64_t length)
    : capacity_(std::max<int64_t>(length, 1)), sampleRate_(sampleRate),
      samples_(std::make_unique<float[]>(2 * capacity_)), length_(capacity_) {
}

void KerfinBuffer::clear() {
    // Clears the whole capacity, not just the current length; atomic stores keep a concurrent
    // atomic reader from seeing a torn sample.
    for (int64_t i = 0; i < 2 * capacity_; ++i)
        std::atomic_ref<float>(samples_[i]).store(0, std::memory_order_relaxed);
}

void KerfinBuffer::loadFromTape(const TapeBuffer& tape, int64_t start, int64_t length,
                                float playVol) {
    // Kept from 1 to the capacity: with room for 1000 frames, 5000 gives 1000 and 0 gives 1.
    const int64_t n = std::max<int64_t>(std::min(capacity_, length), 1);
    setLength(n);
    clear();
    // Only the frames the tape holds: a stretch past its end reads nothing.
    const int64_t first = std::max<int64_t>(start, 0);
    const int64_t last = std::min(start + n, tape.length());
    std::array<float, 4096> chunk;
    for (int64_t frame = first; frame < last;) {
        // A chunk holds 2048 stereo frames, so 5000 are copied as 2048, 2048 and 904.
        const int64_t frames = std::min<int64_t>(last - frame, chunk.size() / 2);
        const std::span<float> samples(chunk.data(), static_cast<size_t>(2 * frames));
        tape.readSamples(2 * frame, samples);
        for (int64_t i = 0; i < frames; ++i) {
            // With a start of -10, tape frame 0 lands at frame 10 and the first ten stay silent.
            setFrame(frame - start + i,
                     {softClip(playVol * samples[2 * i]), softClip(playVol * samples[2 * i + 1])});
        }
        frame += frames;
    }
}

} // namespace kr
