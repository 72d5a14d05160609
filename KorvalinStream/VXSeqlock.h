#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace kr {

// Publishes seven 64-bit words from one writer to any number of readers that
// never wait: two slots used in turn, each with a sequence number (odd while
// being written) and the generation written with it, and a head naming the
// newest. 384 bytes aligned to 128: slot 0, slot 1 and the head each on a line
// of their own. Payload words are relaxed atomics, so an overlapping copy is
// defined; the sequence and generation checks reject it.
class VXSeqlock {
public:
    static constexpr int payloadWords = 7;
    static constexpr int maxAttempts = 16;
    using Payload = std::array<int64_t, payloadWords>;

    VXSeqlock();
    ~VXSeqlock();
    VXSeqlock(const VXSeqlock&) = delete;
    VXSeqlock& operator=(const VXSeqlock&) = delete;

    // The writer: returns the publish's generation.
    int64_t publish(const Payload& words);
    // Any thread: the words of one publish and its generation, or none after
    // maxAttempts torn copies.
    std::optional<int64_t> read(Payload& words) const;

    // Tests: where a read stands, to disturb it.
    enum class ReadPoint { beforeAttempt, afterCopy };
    std::function<void(ReadPoint, int attempt)> readHookForTesting;
    // Tests: word w of the allocation (slot 0 at 0, slot 1 at 16, head at 32).
    int64_t& wordForTesting(int w) { return words_[w]; }

private:
    static constexpr int slotWords = 16;
    static constexpr int headWord = 32;
    static constexpr int genWord = 8;

    int64_t* slot(int64_t gen) const { return words_ + (gen & 1) * slotWords; }

    void* raw_;
    int64_t* words_;
    int64_t gen_ = 0;
};

} // namespace kr
