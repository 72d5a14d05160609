#pragma once

#include "Platform/Queues/CancelToken.h"

#include <chrono>
#include <functional>
#include <source_location>
#include <utility>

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

    // The one way for a controller that runs on a thread of its own (MIDI,
    // OSC, diagnostics) to fire a command of the controller, the stores or
    // the looper state, all of which live on the main thread: the work runs
    // there, after everything posted before it.
    static void postCommand(Work work) { main().post(std::move(work)); }

    // Called first by the entry points of the objects confined to the main
    // thread: in debug builds a call from another thread prints where it
    // came in and aborts. Nothing is checked before a queue is installed.
    static void assertMainThread(std::source_location where = std::source_location::current());
};

} // namespace kr
