/*
 * Keeps the process's one main queue pointer, stored with release and loaded with acquire so that
 * other threads see the queue's set-up; using it unset aborts.
 */
#include "Platform/MainQueue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kr {

namespace {
std::atomic<MainQueue*> installed{nullptr};
}

MainQueue& MainQueue::main() {
    MainQueue* queue = installed.load(std::memory_order_acquire);
    if (!queue) {
        std::fputs("MainQueue: used before a main queue was installed\n", stderr);
        std::abort();
    }
    return *queue;
}

void MainQueue::install(MainQueue* queue) {
    installed.store(queue, std::memory_order_release);
}

} // namespace kr
