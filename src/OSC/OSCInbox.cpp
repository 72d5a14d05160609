/*
 * Charges each pushed message to one of two budgets but keeps both kinds in one list, so take
 * returns them in a single order. valueSlots_ maps a target to its index in that list; the indices
 * stay right because the list only grows until take empties both together. The private push
 * helpers rely on push holding the mutex.
 */
#include "OSC/OSCInbox.h"

#include <utility>

namespace kr {

size_t OSCInbox::bytesOf(const Message& message) {
    size_t bytes =
        sizeof(Message) + message.address.size() + message.args.size() * sizeof(OSCValue);
    for (const OSCValue& arg : message.args)
        if (const auto* text = std::get_if<std::string>(&arg)) bytes += text->size();
    return bytes;
}

OSCInbox::Outcome OSCInbox::push(Message message, std::optional<std::string> valueTarget) {
    const size_t bytes = bytesOf(message);
    const std::lock_guard lock(mutex_);
    if (valueTarget && bytes <= kValueBytes)
        return pushValue(std::move(message), std::move(*valueTarget), bytes);
    // A value too large for its room waits in order with the rest; a newer
    // value of its target must not overtake it.
    if (valueTarget) valueSlots_.erase(*valueTarget);
    return pushOther(std::move(message), bytes);
}

OSCInbox::Outcome OSCInbox::pushValue(Message message, std::string target, size_t bytes) {
    if (const auto slot = valueSlots_.find(target); slot != valueSlots_.end()) {
        Message& waiting = waiting_[slot->second];
        // The old size has to be read before the move below: with 300 bytes held, 130 replacing
        // 120 gives 310.
        valueBytes_ = valueBytes_ - bytesOf(waiting) + bytes;
        waiting = std::move(message);
        return Outcome::joined;
    }
    if (valueSlots_.size() >= kValueRoom) {
        ++dropped_;
        return Outcome::dropped;
    }
    valueSlots_.emplace(std::move(target), waiting_.size());
    valueBytes_ += bytes;
    return added(std::move(message));
}

OSCInbox::Outcome OSCInbox::pushOther(Message message, size_t bytes) {
    // otherBytes_ never passes kByteBudget, so the subtraction cannot wrap.
    if (otherCount_ >= kCapacity || bytes > kByteBudget - otherBytes_) {
        ++dropped_;
        return Outcome::dropped;
    }
    ++otherCount_;
    otherBytes_ += bytes;
    return added(std::move(message));
}

OSCInbox::Outcome OSCInbox::added(Message message) {
    waiting_.push_back(std::move(message));
    // Size 1 means the list was empty, so no drain is on its way: the caller must post one.
    return waiting_.size() == 1 ? Outcome::queued : Outcome::joined;
}

std::vector<OSCInbox::Message> OSCInbox::take() {
    const std::lock_guard lock(mutex_);
    // The slots index into the list handed out below; one left behind would point into the wrong
    // batch.
    valueSlots_.clear();
    otherCount_ = 0;
    otherBytes_ = 0;
    valueBytes_ = 0;
    return std::exchange(waiting_, {});
}

uint64_t OSCInbox::dropped() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

size_t OSCInbox::bytesHeld() const {
    const std::lock_guard lock(mutex_);
    return otherBytes_ + valueBytes_;
}

} // namespace kr
