/*
 * Delivers a notification to the handlers registered under its name, on the posting thread.
 * Observers sit in a map under rising ids, so they are called in the order they were added. The
 * subscription handed back erases its entry by id.
 */
#include "Platform/Queues/NotificationCenter.h"

#include <vector>

namespace kr {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

Subscription NotificationCenter::addObserver(const std::string& name, Handler handler) {
    std::lock_guard lock(mutex_);
    const uint64_t id = nextId_++;
    entries_.emplace(id, std::make_shared<Entry>(Entry{name, std::move(handler)}));
    // Captures the center by plain pointer, so the center must outlive the subscription.
    return Subscription([this, id] {
        std::lock_guard lock(mutex_);
        entries_.erase(id);
    });
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::pair<uint64_t, std::shared_ptr<Entry>>> matching;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, entry] : entries_)
            if (entry->name == notification.name) matching.emplace_back(id, entry);
    }
    // Handlers run without the lock, so they may post, subscribe or unsubscribe. The copied
    // pointer keeps an entry alive even if its handler ends its own subscription, and a handler
    // added meanwhile first hears the next notification.
    for (auto& [id, entry] : matching) {
        {
            std::lock_guard lock(mutex_);
            if (!entries_.contains(id)) continue;
        }
        entry->handler(notification);
    }
}

} // namespace kr
