#pragma once

#include "Platform/Queues/Subscription.h"

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kr {

inline constexpr const char* kInputFormatChangedNotification = "Korvalin.InputFormatChanged";

struct Notification {
    std::string name;
    std::any object;
};

// Named notifications delivered synchronously on the posting thread. Any thread
// may post or observe; a handler removed before its turn is not called.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    [[nodiscard]] Subscription addObserver(const std::string& name, Handler handler);
    void post(const Notification& notification);
    void post(const std::string& name) { post(Notification{name, {}}); }

private:
    struct Entry {
        std::string name;
        Handler handler;
    };

    std::mutex mutex_;
    uint64_t nextId_ = 0;
    std::map<uint64_t, std::shared_ptr<Entry>> entries_;
};

} // namespace kr
