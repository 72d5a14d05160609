#pragma once

#include "Platform/CancelToken.h"

#include <chrono>
#include <functional>

namespace kr {

// The main thread's queue: views, commands and control handlers run here.
// Any thread may post. The application installs Qt's event loop; tests
// install a ManualMainQueue and pump it.
class MainQueue {
public:
    using Work = std::function<void()>;
    using Duration = std::chrono::nanoseconds;

    virtual ~MainQueue() = default;

    virtual void post(Work work) = 0;
    virtual CancelToken postAfter(Duration delay, Work work) = 0;
    virtual bool isMainThread() const = 0;

    // The process-wide main queue; install() before the first use.
    static MainQueue& main();
    static void install(MainQueue* queue);
};

} // namespace kr
