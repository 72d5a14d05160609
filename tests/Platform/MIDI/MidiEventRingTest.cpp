/*
 * Checks MidiEventRing, a bounded queue of MIDI messages of one to three bytes that refuses a push
 * instead of waiting or overwriting. The first tests push and pop on one thread to pin down order,
 * size limits and the behaviour when full. The last one runs four producers against one consumer,
 * with the sender and a sequence number written into the bytes of each event.
 */
#include "Platform/MIDI/MidiEventRing.h"

#include <array>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kr {
namespace {

// An empty result means that nothing was waiting. It cannot be mistaken for a message, since push
// refuses empty ones.
std::vector<uint8_t> popBytes(MidiEventRing& ring) {
    MidiEventRing::Event event;
    if (!ring.pop(event)) return {};
    return {event.bytes.begin(), event.bytes.begin() + event.size};
}

TEST(MidiEventRingTest, QueuesShortMessagesInOrderAndRefusesOthers) {
    MidiEventRing ring;
    const std::vector<std::vector<uint8_t>> accepted = {{0x90, 60, 100}, {0xC0, 5}, {0xF8}};
    for (const auto& bytes : accepted)
        EXPECT_TRUE(ring.push(bytes));
    EXPECT_FALSE(ring.push(std::vector<uint8_t>{})) << "empty";
    EXPECT_FALSE(ring.push(std::vector<uint8_t>{0xF0, 1, 2, 0xF7})) << "longer than three bytes";
    for (const auto& bytes : accepted)
        EXPECT_EQ(popBytes(ring), bytes);
    EXPECT_TRUE(popBytes(ring).empty());
}

TEST(MidiEventRingTest, AFullRingDropsNewEventsUntilOneIsTaken) {
    MidiEventRing ring;
    // The cast wraps at 256 in the same way here and in the loop that reads back, so the check
    // holds for any capacity.
    for (size_t i = 0; i < MidiEventRing::kCapacity; ++i)
        ASSERT_TRUE(ring.push(std::array<uint8_t, 1>{static_cast<uint8_t>(i)}));
    // The newcomer is refused and the oldest event kept: 0 still comes out first, and that pop
    // frees the slot which 0xFE then takes at the end.
    EXPECT_FALSE(ring.push(std::array<uint8_t, 1>{0xFF}));
    EXPECT_EQ(popBytes(ring), std::vector<uint8_t>{0});
    EXPECT_TRUE(ring.push(std::array<uint8_t, 1>{0xFE}));
    for (size_t i = 1; i < MidiEventRing::kCapacity; ++i)
        ASSERT_EQ(popBytes(ring), std::vector<uint8_t>{static_cast<uint8_t>(i)});
    EXPECT_EQ(popBytes(ring), std::vector<uint8_t>{0xFE});
}

// Several MIDI threads push while the render pops: each event arrives once,
// and each thread's events arrive in the order it sent them.
TEST(MidiEventRingTest, ManyProducersOneConsumerLoseAndReorderNothing) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 20000;
    MidiEventRing ring;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&ring, p] {
            for (int n = 0; n < kPerProducer; ++n) {
                // The number is split into a high and a low byte: 19999 is sent as 0x4E and 0x1F,
                // and the consumer joins them again. Two bytes are enough for 20000 numbers.
                const std::array<uint8_t, 3> bytes{static_cast<uint8_t>(p),
                                                   static_cast<uint8_t>(n >> 8),
                                                   static_cast<uint8_t>(n & 0xFF)};
                while (!ring.push(bytes))
                    std::this_thread::yield();
            }
        });
    }
    std::array<int, kProducers> next{};
    int received = 0;
    while (received < kProducers * kPerProducer) {
        MidiEventRing::Event event;
        // A failed pop only says that nothing is ready yet. The count of received events decides
        // when to stop.
        if (!ring.pop(event)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(event.size, 3);
        const int p = event.bytes[0];
        ASSERT_LT(p, kProducers);
        const int n = (event.bytes[1] << 8) | event.bytes[2];
        // One comparison catches every fault: a lost event makes n too high, a repeated one too
        // low, and a swapped pair fails at its first half.
        ASSERT_EQ(n, next[p]) << "producer " << p;
        ++next[p];
        ++received;
    }
    for (auto& producer : producers)
        producer.join();
    // With the producers joined nothing can be added, so an event found here would be a surplus
    // copy.
    MidiEventRing::Event event;
    EXPECT_FALSE(ring.pop(event));
}

} // namespace
} // namespace kr
