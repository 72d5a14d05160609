#include "Audio/RenderPassGrace.h"

#include <thread>

namespace kr {

RenderPassGrace::RenderPassGrace(Sleep sleep) : sleep_(std::move(sleep)) {
    if (!sleep_) sleep_ = [](std::chrono::microseconds time) { std::this_thread::sleep_for(time); };
}

void RenderPassGrace::wait(const std::atomic<uint64_t>& renderPass) const {
    // Acquire: what the render did inside the old blocks happens before their release.
    const uint64_t noted = renderPass.load(std::memory_order_acquire);
    for (int i = 0; i < kMaxSleeps; ++i) {
        sleep_(kSleepTime);
        if (renderPass.load(std::memory_order_acquire) - noted >= kPasses) return;
    }
}

} // namespace kr
