#pragma once

#include <atomic>
#include <memory>

namespace kr {

// Cancels delayed work that has not run yet. Copies share one flag.
class CancelToken {
public:
    CancelToken() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { cancelled_->store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_->load(std::memory_order_acquire); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

} // namespace kr
