#include "Platform/Queues/NotificationCenter.h"

#include "Platform/Time/HostClock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace kr {
namespace {

TEST(NotificationCenter, DeliversByNameWithItsObjectUntilTheTokenEnds) {
    NotificationCenter center;
    std::vector<std::string> seen;
    auto token = center.addObserver(kInputFormatChangedNotification, [&](const Notification& n) {
        seen.push_back(std::any_cast<std::string>(n.object));
    });
    center.post(Notification{kInputFormatChangedNotification, std::string("device-1")});
    center.post(Notification{"Korvalin.Other", std::string("ignored")});
    token.reset();
    center.post(Notification{kInputFormatChangedNotification, std::string("after")});
    EXPECT_EQ(seen, (std::vector<std::string>{"device-1"}));
}

TEST(NotificationCenter, PostsFromManyThreadsReachTheObserver) {
    NotificationCenter center;
    std::atomic<int> count{0};
    auto token = center.addObserver("n", [&](const Notification&) { ++count; });
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                center.post("n");
        });
    for (auto& poster : posters)
        poster.join();
    EXPECT_EQ(count, 1000);
}

TEST(HostClock, IsMonotonicNanoseconds) {
    const uint64_t a = hostTimeNanos();
    // Sleeps at least this long however busy the machine: a lower bound only.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const uint64_t b = hostTimeNanos();
    EXPECT_GE(b - a, 2'000'000u);
}

} // namespace
} // namespace kr
