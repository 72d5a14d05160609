/*
 * Keeps one process-wide pointer to the main queue, which install() sets without taking ownership
 * and the other functions read from whichever thread calls them.
 */
#include "Platform/Queues/MainQueue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kr {

namespace {
// The release store in install() pairs with the acquire loads, so a thread that sees the pointer
// also sees the queue as it was built before.
std::atomic<MainQueue*> installed{nullptr};
}

MainQueue& MainQueue::main() {
    MainQueue* queue = installed.load(std::memory_order_acquire);
    // Tested in release builds too, since without a queue there is nothing to return a reference
    // to.
    if (!queue) {
        std::fputs("MainQueue: used before a main queue was installed\n", stderr);
        std::abort();
    }
    return *queue;
}

void MainQueue::install(MainQueue* queue) {
    installed.store(queue, std::memory_order_release);
}

void MainQueue::assertMainThread([[maybe_unused]] std::source_location where) {
#ifndef NDEBUG
    const MainQueue* queue = installed.load(std::memory_order_acquire);
    if (!queue || queue->isMainThread()) return;
    std::fprintf(stderr, "MainQueue: %s called off the main thread (%s:%u)\n",
                 where.function_name(), where.file_name(), where.line());
    std::abort();
#endif
}

} // namespace kr
