#include "Audio/TapeSlots.h"

#include <algorithm>
#include <utility>

namespace kr {

std::shared_ptr<TapeBuffer> TapeSlots::tape(int64_t slot) const {
    std::lock_guard lock(mutex_);
    return owners_[slot];
}

void TapeSlots::install(int64_t slot, std::shared_ptr<TapeBuffer> tape) {
    std::vector<Retired> released;
    std::shared_ptr<TapeBuffer> replaced;
    {
        std::lock_guard lock(mutex_);
        live_[slot].store(tape.get());
        replaced = std::exchange(owners_[slot], std::move(tape));
        // Read after the store above: a pass that saw the old tape ends by
        // passesAtRemoval + 1 at the latest; waiting for + 2 leaves a margin.
        if (replaced && renderRunning_) {
            retired_.push_back({std::move(replaced), passes_.load()});
        }
        released = takeReleasable();
    }
    // The tapes are freed here, outside the lock.
}

void TapeSlots::renderWillStart() {
    std::lock_guard lock(mutex_);
    renderRunning_ = true;
}

void TapeSlots::renderDidStop() {
    std::vector<Retired> released;
    std::lock_guard lock(mutex_);
    renderRunning_ = false;
    released.swap(retired_);
}

void TapeSlots::releaseRetired() {
    std::vector<Retired> released;
    std::lock_guard lock(mutex_);
    released = takeReleasable();
}

std::vector<TapeSlots::Retired> TapeSlots::takeReleasable() {
    const uint64_t passes = passes_.load();
    auto stillVisible = [&](const Retired& r) { return passes < r.passesAtRemoval + 2; };
    auto firstReleasable = std::stable_partition(retired_.begin(), retired_.end(), stillVisible);
    std::vector<Retired> released(std::make_move_iterator(firstReleasable),
                                  std::make_move_iterator(retired_.end()));
    retired_.erase(firstReleasable, retired_.end());
    return released;
}

} // namespace kr
