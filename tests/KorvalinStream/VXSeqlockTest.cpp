/*
 * Checks a lock with two slots, from its word layout up to racing threads. Each payload is
 * computed from its generation, so a reader can tell from the words alone whether a copy mixes two
 * publishes. The retry test stays on one thread and uses the read hook to disturb a slot at chosen
 * points of an attempt; the last test lets one writer race four readers.
 */
#include "KorvalinStream/VXSeqlock.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kr {
namespace {

using Payload = VXSeqlock::Payload;
using ReadPoint = VXSeqlock::ReadPoint;

// Word w holds g x (w + 1), so generation 2 begins 2, 4, 6. Two generations differ in each word,
// and one stale word is enough to show a torn copy.
Payload multiples(int64_t g) {
    Payload words;
    for (int w = 0; w < VXSeqlock::payloadWords; ++w)
        words[static_cast<size_t>(w)] = g * (w + 1);
    return words;
}

TEST(VXSeqlock, PublishesAlternateBetweenTheSlots) {
    VXSeqlock lock;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&lock.wordForTesting(0)) % 128, 0u);
    EXPECT_EQ(lock.publish(multiples(1)), 1);
    EXPECT_EQ(lock.publish(multiples(2)), 2);
    EXPECT_EQ(lock.wordForTesting(16 + 8), 1); // slot 1 holds generation 1
    EXPECT_EQ(lock.wordForTesting(0 + 8), 2);  // slot 0 holds generation 2
    EXPECT_EQ(lock.wordForTesting(16), 2);     // each sequence even again
    EXPECT_EQ(lock.wordForTesting(0), 2);
    EXPECT_EQ(lock.wordForTesting(32), 2); // the head
    Payload words{};
    EXPECT_EQ(lock.read(words), 2);
    EXPECT_EQ(words, multiples(2));
}

TEST(VXSeqlock, AReaderRetriesATornCopyAndGivesUpAfter16) {
    struct Case {
        const char* name;
        std::function<void(VXSeqlock&, ReadPoint, int)> disturb;
    };
    const std::vector<Case> cases{
        {"odd sequence",
         [](VXSeqlock& l, ReadPoint p, int a) {
             // Attempt 0 finds 3, an odd sequence as during a write; attempt 1 finds the true 2
             // again.
             if (p == ReadPoint::beforeAttempt) l.wordForTesting(0) = a == 0 ? 3 : 2;
         }},
        {"changed sequence",
         [](VXSeqlock& l, ReadPoint p, int a) {
             // The sequence goes from 2 to 4 between the copy and its check. It may stay at 4: the
             // value is even and no longer changes, so attempt 1 succeeds.
             if (p == ReadPoint::afterCopy && a == 0) l.wordForTesting(0) += 2;
         }},
        {"wrong generation",
         [](VXSeqlock& l, ReadPoint p, int a) {
             // Word 8 is the generation of slot 0, which must be 2 to match the newest publish.
             if (p == ReadPoint::beforeAttempt) l.wordForTesting(8) = a == 0 ? 99 : 2;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VXSeqlock lock;
        lock.publish(multiples(1));
        lock.publish(multiples(2)); // slot 0
        int attempts = 0;
        lock.readHookForTesting = [&](ReadPoint p, int a) {
            if (p == ReadPoint::beforeAttempt) ++attempts;
            c.disturb(lock, p, a);
        };
        Payload words{};
        EXPECT_EQ(lock.read(words), 2);
        EXPECT_EQ(words, multiples(2));
        EXPECT_EQ(attempts, 2);
    }
    VXSeqlock lock;
    lock.publish(multiples(1));
    lock.readHookForTesting = [&](ReadPoint p, int) {
        // Generation 1 lies in slot 1, whose sequence is word 16. It moves after each copy, so no
        // attempt can succeed and the read must end without a result.
        if (p == ReadPoint::afterCopy) lock.wordForTesting(16) += 2;
    };
    Payload words{};
    EXPECT_EQ(lock.read(words), std::nullopt);
}

TEST(VXSeqlock, ThreadedReadersNeverSeeATornPublish) {
    VXSeqlock lock;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int64_t g = 1; !done.load(std::memory_order_relaxed); ++g)
            lock.publish(multiples(g));
    });
    std::atomic<int64_t> torn{0};
    std::atomic<int64_t> copies{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            Payload words{};
            for (int i = 0; i < 1'000'000; ++i) {
                const auto gen = lock.read(words);
                if (!gen) continue;
                copies.fetch_add(1, std::memory_order_relaxed);
                // Comparing with the returned generation also catches a whole payload handed out
                // under the wrong number.
                if (words != multiples(*gen)) torn.fetch_add(1, std::memory_order_relaxed);
            }
        });
    for (auto& reader : readers)
        reader.join();
    // Set only after the readers have joined, so that they race a live writer to their last read.
    done = true;
    writer.join();
    EXPECT_EQ(torn.load(), 0);
    // Without this the test would also pass if each read had given up.
    EXPECT_GT(copies.load(), 0);
}

} // namespace
} // namespace kr
