#pragma once

#include "Platform/CancelToken.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

namespace kr {

// A named serial queue: one thread running an Asio context. Work runs in the
// order it was posted. Sockets that belong to the queue use context().
class SerialQueue {
public:
    using Work = std::function<void()>;
    using Duration = std::chrono::nanoseconds;

    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const { return name_; }
    asio::io_context& context() { return context_; }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

    void post(Work work);
    CancelToken postAfter(Duration delay, Work work);

    // Runs work on the queue and waits for its result; inline when already on it.
    template <class F> std::invoke_result_t<F> sync(F&& work) {
        if (isCurrent()) return std::forward<F>(work)();
        std::packaged_task<std::invoke_result_t<F>()> task(std::forward<F>(work));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    // Runs the work already posted, drops delayed work not yet due, joins the
    // thread. Posting afterwards does nothing.
    void stop();

private:
    std::string name_;
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::thread thread_;
    std::atomic<bool> stopped_{false};
};

} // namespace kr
