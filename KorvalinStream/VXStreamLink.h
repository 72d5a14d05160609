#pragma once

#include "KorvalinStream/VXStreamInfo.h"
#include "Platform/Queues/TaskQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kr {

// What a destination may ask of its sender. Built once by the sender; the
// closures hold the sender weakly and are called on `queue` only.
struct VXStreamLink {
    using Frame = std::vector<uint8_t>;

    // The sender's queue: every call into a destination arrives on it, and a
    // destination runs its own callbacks and timers on it.
    std::shared_ptr<TaskQueue> queue;
    std::function<VXStream::Info()> info;
    // What a new listener receives first.
    std::function<std::vector<Frame>()> greeting;
    // The sender's stream clock in nanoseconds.
    std::function<uint64_t()> epochNowNs;
    // The destination's status changed: the sender publishes at once.
    std::function<void()> changed;
};

} // namespace kr
