#pragma once

#include "Audio/TapeBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kr {

// The tapes of every track and side: 2 × kSlotCapacity optional tapes,
// side-major (track t on side s is slot s × kSlotCapacity + t). The table never
// grows; its users share it by pointer.
//
// The render looks tapes up without taking references, so a tape that leaves
// the table is kept on a retire list until the render has completed two more
// passes (or has stopped), and only then released, never on the render thread.
class TapeSlots {
public:
    static constexpr int64_t kSlotCapacity = 256;
    static constexpr int64_t kSlotCount = 2 * kSlotCapacity;

    static constexpr int64_t slotIndex(int64_t side, int64_t track) {
        return side * kSlotCapacity + track;
    }

    TapeSlots() = default;
    TapeSlots(const TapeSlots&) = delete;
    TapeSlots& operator=(const TapeSlots&) = delete;

    // Any thread but the render. The reference keeps the tape alive for as long
    // as the caller holds it (an export, a merge, a save).
    std::shared_ptr<TapeBuffer> tape(int64_t slot) const;

    // Puts a tape into a slot, or empties it with nullptr. Any thread but the
    // render; callers change the table under the transport lock.
    void install(int64_t slot, std::shared_ptr<TapeBuffer> tape);

    // Render thread: the tape in a slot, valid until the end of the current pass.
    TapeBuffer* renderTape(int64_t slot) const { return live_[slot].load(); }
    // Where a slot's entry lies, for a hint to the cache: slots follow each
    // other in memory.
    const void* renderSlotAddress(int64_t slot) const { return &live_[slot]; }

    // Render thread, at the end of every pass.
    void renderPassCompleted() { passes_.fetch_add(1); }

    // The engine brackets the time in which a render pass may run: before the
    // output unit starts, and once it has stopped (which releases every retired
    // tape). While no render runs, a replaced tape is released at once.
    void renderWillStart();
    void renderDidStop();

    // Releases the retired tapes that no render pass can still be reading.
    void releaseRetired();

private:
    struct Retired {
        std::shared_ptr<TapeBuffer> tape;
        uint64_t passesAtRemoval;
    };

    std::vector<Retired> takeReleasable();

    mutable std::mutex mutex_; // guards owners_, retired_, renderRunning_
    std::array<std::shared_ptr<TapeBuffer>, kSlotCount> owners_;
    std::vector<Retired> retired_;
    bool renderRunning_ = false;

    std::array<std::atomic<TapeBuffer*>, kSlotCount> live_{};
    std::atomic<uint64_t> passes_{0};
};

} // namespace kr
