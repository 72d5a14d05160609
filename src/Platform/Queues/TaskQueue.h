#pragma once

#include "Platform/Queues/CancelToken.h"

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace kr {

// A queue that runs work one piece at a time, in order, on its own clock: a
// SerialQueue in the program, a ManualMainQueue on a virtual clock in tests.
// The stream module's sender and destinations run on one.
class TaskQueue {
public:
    using Work = std::function<void()>;
    using Duration = std::chrono::nanoseconds;

    virtual ~TaskQueue() = default;

    virtual void post(Work work) = 0;
    virtual CancelToken postAfter(Duration delay, Work work) = 0;
    virtual bool isCurrent() const = 0;
    // The clock that delays and repeating timers count on.
    virtual Duration now() const = 0;

    // Runs work on the queue and waits for its result; inline when already on it.
    template <class F> std::invoke_result_t<F> sync(F&& work) {
        using Result = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<Result>) {
            runSync(std::forward<F>(work));
        } else {
            std::optional<Result> result;
            runSync([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

    // Calls tick every period until the token is cancelled. Tick k is due at
    // start + k x period, start being now(), so a late tick never shifts the
    // ones after it; ticks missed while the queue was busy run once.
    CancelToken repeat(Duration period, std::function<void()> tick);

protected:
    // Inline on the queue; from another thread it posts and waits.
    virtual void runSync(const Work& work);
};

} // namespace kr
