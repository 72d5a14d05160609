/*
 * Ranks senders by the order they were heard in, not by time of day: each call of heard advances a
 * counter, and the entry with the lowest count gives way when the table is full.
 */
#include "OSC/OSCSenderTable.h"

#include <algorithm>

namespace kr {

void OSCSenderTable::heard(const asio::ip::udp::endpoint& sender) {
    // Each call takes a new count, so no two entries tie for oldest.
    const uint64_t now = ++clock_;
    const auto known = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& entry) { return entry.sender == sender; });
    if (known != entries_.end()) {
        known->lastHeard = now;
    } else if (entries_.size() < kCapacity) {
        entries_.push_back({sender, now});
    } else {
        *std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.lastHeard < b.lastHeard;
        }) = {sender, now};
    }
}

bool OSCSenderTable::contains(const asio::ip::udp::endpoint& sender) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& entry) { return entry.sender == sender; });
}

} // namespace kr
