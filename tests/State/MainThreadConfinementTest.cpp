/*
 * Checks that commands, the archive and the start of the looper state's sync may be called only
 * from the main thread, and that work from other threads gets there through the main queue. Each
 * entry point is first called normally and then from a second thread, where a debug build must
 * abort.
 */
#include "Platform/Queues/ManualMainQueue.h"
#include "State/LooperState.h"
#include "State/SessionArchiver.h"
#include "support/LooperRig.h"

#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace kr {
namespace {

using test::LooperRig;

// Runs the call on a thread of its own, as a MIDI, OSC or diagnostics
// controller would if it called in directly.
void fromAnotherThread(const std::function<void()>& call) {
    // Joining at once keeps the references captured by the call valid and makes its effects
    // visible to the caller.
    std::thread(call).join();
}

TEST(MainThreadConfinementDeathTest, EntryPointsStopACallFromAnotherThreadInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled into debug builds only";
#endif
    const auto style = GTEST_FLAG_GET(death_test_style);
    // This style runs the test binary again for the child process instead of only forking, which
    // suits a statement that starts a thread. The flag is global, so the old value is put back at
    // the end.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void(LooperRig&, ManualMainQueue&)> call;
    };
    const Case cases[] = {
        {"a command", [](LooperRig& rig, ManualMainQueue&) { rig.actions.playStop(); }},
        {"the archive",
         [](LooperRig& rig, ManualMainQueue& queue) {
             SessionArchiver archiver(queue, rig.configFolder.path());
             archiver.saveAndStartNew(rig.actions);
         }},
        {"the looper state's sync",
         [](LooperRig& rig, ManualMainQueue&) {
             LooperState state;
             // The rig owns the transport, so the shared pointer gets a deleter that does nothing.
             state.startSync(std::shared_ptr<TransportState>(&rig.transport, [](auto*) {}),
                             rig.slots, TapeSlots::kSlotCapacity, nullptr, nullptr, nullptr,
                             nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualMainQueue queue;
        MainQueue::install(&queue);
        LooperRig rig;
        c.call(rig, queue); // on the main thread: fine
        EXPECT_DEATH(fromAnotherThread([&] { c.call(rig, queue); }), "called off the main thread");
        MainQueue::install(nullptr);
    }
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(MainThreadConfinement, ACommandPostedFromAnotherThreadRunsOnTheMainThread) {
    ManualMainQueue queue;
    MainQueue::install(&queue);
    LooperRig rig;
    fromAnotherThread([&] { MainQueue::postCommand([&] { rig.actions.playStop(); }); });
    // Posting must not run the command on the posting thread; it waits until the main thread runs
    // the queue.
    EXPECT_FALSE(rig.transport.isPlaying);
    queue.runDue();
    EXPECT_TRUE(rig.transport.isPlaying);
    MainQueue::install(nullptr);
}

} // namespace
} // namespace kr
