#include "Platform/Plugins/LV2UridMap.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace kr {
namespace {

TEST(LV2UridMapTest, GivesOneNumberPerUriAndMapsItBack) {
    LV2UridMap urids;
    const LV2_URID a = urids.map("http://example.org/a");
    const LV2_URID b = urids.map("http://example.org/b");
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(urids.map("http://example.org/a"), a);
    EXPECT_STREQ(urids.unmap(b), "http://example.org/b");
    EXPECT_EQ(urids.unmap(0), nullptr);
    EXPECT_EQ(urids.unmap(b + 1), nullptr);

    // Through the feature structures, as a plug-in calls it.
    LV2_URID_Map* map = urids.mapFeature();
    LV2_URID_Unmap* unmap = urids.unmapFeature();
    EXPECT_EQ(map->map(map->handle, "http://example.org/a"), a);
    EXPECT_EQ(map->map(map->handle, nullptr), 0u);
    EXPECT_STREQ(unmap->unmap(unmap->handle, a), "http://example.org/a");
}

TEST(LV2UridMapTest, ThreadsMappingTheSameUrisAgree) {
    LV2UridMap urids;
    constexpr int kThreads = 4, kUris = 500;
    std::vector<std::vector<LV2_URID>> seen(kThreads, std::vector<LV2_URID>(kUris));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kUris; ++i)
                seen[t][i] = urids.map("urn:test:" + std::to_string((i * 7 + t * 13) % kUris));
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < kUris; ++i) {
        const std::string uri = "urn:test:" + std::to_string(i);
        EXPECT_STREQ(urids.unmap(urids.map(uri)), uri.c_str());
    }
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kUris; ++i)
            ASSERT_STREQ(urids.unmap(seen[t][i]),
                         ("urn:test:" + std::to_string((i * 7 + t * 13) % kUris)).c_str());
}

} // namespace
} // namespace kr
