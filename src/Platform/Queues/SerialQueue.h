#pragma once

#include "Platform/Queues/TaskQueue.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace kr {

// A named serial queue: one thread running an Asio context. Work runs in the
// order it was posted. Sockets that belong to the queue use context().
class SerialQueue final : public TaskQueue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const { return name_; }
    asio::io_context& context() { return context_; }
    bool isCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }

    void post(Work work) override;
    CancelToken postAfter(Duration delay, Work work) override;
    // The steady clock of the queue's timers.
    Duration now() const override;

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
