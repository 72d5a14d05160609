#include "Platform/Queues/SerialQueue.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <pthread.h>

namespace kr {

SerialQueue::SerialQueue(std::string name)
    : name_(std::move(name)), guard_(asio::make_work_guard(context_)) {
    thread_ = std::thread([this] {
        // The kernel keeps 15 characters of a thread name.
        pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
        // A task that throws is reported and the queue goes on with the next one.
        for (;;) {
            try {
                context_.run();
                return;
            } catch (const std::exception& error) {
                std::printf("%s: a task failed: %s\n", name_.c_str(), error.what());
            } catch (...) {
                std::printf("%s: a task failed\n", name_.c_str());
            }
            std::fflush(stdout);
        }
    });
}

SerialQueue::~SerialQueue() {
    stop();
}

void SerialQueue::post(Work work) {
    if (stopped_) return;
    asio::post(context_, std::move(work));
}

CancelToken SerialQueue::postAfter(Duration delay, Work work) {
    CancelToken token;
    if (stopped_) return token;
    auto timer = std::make_shared<asio::steady_timer>(context_, delay);
    timer->async_wait([timer, token, work = std::move(work)](const std::error_code& error) {
        if (!error && !token.isCancelled()) work();
    });
    return token;
}

SerialQueue::Duration SerialQueue::now() const {
    return std::chrono::steady_clock::now().time_since_epoch();
}

void SerialQueue::stop() {
    if (stopped_.exchange(true)) return;
    // Handlers run in posting order, so everything posted before this runs first.
    asio::post(context_, [this] { context_.stop(); });
    guard_.reset();
    if (thread_.joinable()) {
        if (isCurrent())
            thread_.detach();
        else
            thread_.join();
    }
}

} // namespace kr
