#include "OSC/OSCInbox.h"

#include <utility>

namespace kr {

OSCInbox::Outcome OSCInbox::push(Message message, std::optional<std::string> valueTarget) {
    const std::lock_guard lock(mutex_);
    if (valueTarget) {
        if (const auto slot = valueSlots_.find(*valueTarget); slot != valueSlots_.end()) {
            waiting_[slot->second] = std::move(message);
            return Outcome::joined;
        }
    }
    if (waiting_.size() >= (valueTarget ? kCapacity : kCapacity - kValueRoom)) {
        ++dropped_;
        return Outcome::dropped;
    }
    if (valueTarget) valueSlots_.emplace(std::move(*valueTarget), waiting_.size());
    waiting_.push_back(std::move(message));
    return waiting_.size() == 1 ? Outcome::queued : Outcome::joined;
}

std::vector<OSCInbox::Message> OSCInbox::take() {
    const std::lock_guard lock(mutex_);
    valueSlots_.clear();
    return std::exchange(waiting_, {});
}

uint64_t OSCInbox::dropped() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace kr
