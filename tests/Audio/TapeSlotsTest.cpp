#include "Audio/TapeSlots.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace kr {
namespace {

std::shared_ptr<TapeBuffer> smallTape(float fill = 0) {
    auto tape = std::make_shared<TapeBuffer>(100, 1);
    for (int64_t i = 0; i < tape->count(); ++i)
        tape->setSample(i, fill);
    return tape;
}

TEST(TapeSlots, SideMajorTableOfOptionalTapes) {
    EXPECT_EQ(TapeSlots::kSlotCount, 512);
    EXPECT_EQ(TapeSlots::slotIndex(0, 0), 0);
    EXPECT_EQ(TapeSlots::slotIndex(1, 3), 259);
    EXPECT_EQ(TapeSlots::slotIndex(1, 255), 511);

    TapeSlots slots;
    for (int64_t slot = 0; slot < TapeSlots::kSlotCount; ++slot) {
        ASSERT_EQ(slots.tape(slot), nullptr);
        ASSERT_EQ(slots.renderTape(slot), nullptr);
    }
    auto tape = smallTape();
    slots.install(259, tape);
    EXPECT_EQ(slots.tape(259), tape);
    EXPECT_EQ(slots.renderTape(259), tape.get());
    slots.install(259, nullptr);
    EXPECT_EQ(slots.tape(259), nullptr);
    EXPECT_EQ(slots.renderTape(259), nullptr);
}

TEST(TapeSlots, ReplacedTapeIsReleasedOnlyAfterTwoMoreRenderPasses) {
    TapeSlots slots;
    std::weak_ptr<TapeBuffer> first = [&] {
        auto tape = smallTape();
        slots.install(0, tape);
        return tape;
    }();

    // While no render runs, a replaced tape goes at once.
    slots.install(0, smallTape());
    EXPECT_TRUE(first.expired());

    slots.renderWillStart();
    std::weak_ptr<TapeBuffer> second = slots.tape(0);
    slots.install(0, smallTape());
    slots.releaseRetired();
    EXPECT_FALSE(second.expired()) << "the pass in progress may still read it";
    slots.renderPassCompleted();
    slots.releaseRetired();
    EXPECT_FALSE(second.expired());
    slots.renderPassCompleted();
    slots.releaseRetired();
    EXPECT_TRUE(second.expired());

    // Another holder keeps a retired tape past its release from the table.
    auto held = slots.tape(0);
    slots.install(0, nullptr);
    slots.renderPassCompleted();
    slots.renderPassCompleted();
    slots.install(5, smallTape()); // installing also releases what is due
    EXPECT_EQ(held.use_count(), 1);

    // Stopping the render releases everything retired.
    std::weak_ptr<TapeBuffer> third = slots.tape(5);
    slots.install(5, smallTape());
    EXPECT_FALSE(third.expired());
    slots.renderDidStop();
    EXPECT_TRUE(third.expired());
}

// Run under AddressSanitizer or ThreadSanitizer: the main thread replaces a tape
// while a render thread reads it through the table.
TEST(TapeSlots, MainThreadReplacesATapeWhileTheRenderReadsIt) {
    TapeSlots slots;
    slots.install(0, smallTape(1));
    slots.renderWillStart();
    std::atomic<bool> done{false};
    std::atomic<int64_t> passes{0};
    std::thread render([&] {
        while (!done) {
            TapeBuffer* tape = slots.renderTape(0);
            float sum = 0;
            for (int64_t i = 0; i < tape->count(); ++i)
                sum += tape->sample(i);
            tape->setSample(0, sum > 0 ? 1.0f : 0.0f);
            tape->setWriteEnd(tape->length());
            slots.renderPassCompleted();
            ++passes;
        }
    });
    for (int i = 0; i < 300; ++i) {
        slots.install(0, smallTape(1));
        slots.releaseRetired();
        if (i % 50 == 0) {
            const int64_t seen = passes;
            while (passes < seen + 3)
                std::this_thread::yield();
        }
        EXPECT_EQ(slots.tape(0)->writeEnd() % 100, 0);
    }
    done = true;
    render.join();
    slots.renderDidStop();
}

} // namespace
} // namespace kr
