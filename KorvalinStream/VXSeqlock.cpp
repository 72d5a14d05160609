/*
 * Passes a fixed-size payload from a writer to readers without a lock. publish fills the slot for
 * the next generation and then moves the head to it; read copies the slot the head names and keeps
 * the copy only if the slot did not change meanwhile. Calls to publish must not overlap, as the
 * sequence is loaded and stored in separate steps.
 */
#include "KorvalinStream/VXSeqlock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kr {

namespace {

constexpr size_t allocationBytes = 384;
constexpr size_t lineBytes = 128;

// Both sides reach the shared words through atomic_ref, so overlapping access is not a data race.
std::atomic_ref<int64_t> cell(int64_t& word) {
    return std::atomic_ref<int64_t>(word);
}

} // namespace

VXSeqlock::VXSeqlock() : raw_(std::aligned_alloc(lineBytes, allocationBytes)) {
    if (!raw_) throw std::bad_alloc();
    std::memset(raw_, 0, allocationBytes);
    words_ = static_cast<int64_t*>(raw_);
}

VXSeqlock::~VXSeqlock() {
    std::free(raw_);
}

int64_t VXSeqlock::publish(const Payload& payload) {
    ++gen_;
    int64_t* s = slot(gen_);
    const int64_t sequence = cell(s[0]).load(std::memory_order_relaxed);
    // An odd sequence marks the slot as being written: 4 becomes 5 here and 6 once the payload is
    // complete.
    cell(s[0]).store(sequence + 1, std::memory_order_relaxed);
    // Keeps the payload stores from becoming visible ahead of the odd sequence.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (int w = 0; w < payloadWords; ++w)
        cell(s[1 + w]).store(payload[w], std::memory_order_relaxed);
    cell(s[genWord]).store(gen_, std::memory_order_relaxed);
    cell(s[0]).store(sequence + 2, std::memory_order_release);
    cell(words_[headWord]).store(gen_, std::memory_order_release);
    return gen_;
}

std::optional<int64_t> VXSeqlock::read(Payload& payload) const {
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        if (readHookForTesting) readHookForTesting(ReadPoint::beforeAttempt, attempt);
        const int64_t g = cell(words_[headWord]).load(std::memory_order_acquire);
        int64_t* s = slot(g);
        const int64_t before = cell(s[0]).load(std::memory_order_acquire);
        if (before & 1) continue;
        for (int w = 0; w < payloadWords; ++w)
            payload[w] = cell(s[1 + w]).load(std::memory_order_relaxed);
        const int64_t written = cell(s[genWord]).load(std::memory_order_relaxed);
        // Keeps the payload loads ahead of the second look at the sequence.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (readHookForTesting) readHookForTesting(ReadPoint::afterCopy, attempt);
        // An unchanged sequence rules out a mixed copy; the generation test rules out a slot
        // reused for another generation after the head was read.
        if (cell(s[0]).load(std::memory_order_relaxed) == before && written == g) return g;
    }
    // After failed attempts payload may hold mixed words, so the caller must not use it.
    return std::nullopt;
}

} // namespace kr
