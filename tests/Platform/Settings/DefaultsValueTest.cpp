/*
 * Follows a settings key from a write in the defaults store to the holders that cache its value
 * and to their subscribers. Writes on the main thread arrive at once; those from another thread
 * wait until the main queue runs, which the tests trigger by hand.
 */
#include "Platform/Settings/DefaultsValue.h"

#include "Platform/Queues/ManualMainQueue.h"
#include "Platform/Settings/BundleInfo.h"
#include "support/ScopedDefaults.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace kr {
namespace {

class DefaultsValueTest : public testing::Test {
protected:
    // The members are constructed before this body runs and destroyed after the destructor's, so
    // the installed pointer never outlives the queue.
    DefaultsValueTest() { MainQueue::install(&queue); }
    ~DefaultsValueTest() override { MainQueue::install(nullptr); }

    ManualMainQueue queue;
    test::ScopedDefaults scoped;
    // Declared after the scoped defaults, so that those are in place when the standard store is
    // looked up.
    UserDefaults& defaults = UserDefaults::standard();
};

TEST_F(DefaultsValueTest, EveryWriteOfTheKeyReachesEveryHolder) {
    DefaultsValue<std::string> first("uiMode", "korvalin");
    DefaultsValue<std::string> second("uiMode", "korvalin");
    DefaultsValue<bool> other("showLibraryPanel", false);
    std::vector<std::string> heard;
    auto token = second.subscribe([&](const std::string& v) { heard.push_back(v); });
    int otherCalls = 0;
    auto otherToken = other.subscribe([&](const bool&) { ++otherCalls; });

    first.set("legacy");
    EXPECT_EQ(second.get(), "legacy");
    defaults.set("uiMode", std::string("classic")); // directly, not through a holder
    EXPECT_EQ(first.get(), "classic");
    defaults.set("uiMode", 7); // another type reads as the fallback
    EXPECT_EQ(first.get(), "korvalin");
    defaults.set("uiMode", std::string("legacy"));
    defaults.remove("uiMode");
    EXPECT_EQ(second.get(), "korvalin");
    // Five writes of the key, five calls: the number and the removal both arrive as the fallback.
    EXPECT_EQ(heard,
              (std::vector<std::string>{"legacy", "classic", "korvalin", "legacy", "korvalin"}));
    EXPECT_EQ(otherCalls, 0);
    EXPECT_EQ(&defaults, &scoped.defaults()) << "tests never use the user's own file";
}

TEST_F(DefaultsValueTest, AWriteFromAnotherThreadArrivesOnTheMainQueue) {
    DefaultsValue<bool> strip("showTransportStrip", true);
    std::thread([&] { defaults.set("showTransportStrip", false); }).join();
    EXPECT_TRUE(strip.get()) << "not before the main queue runs";
    queue.runDue();
    EXPECT_FALSE(strip.get());
}

TEST_F(DefaultsValueTest, AHolderThatEndedHearsNothing) {
    int calls = 0;
    {
        DefaultsValue<bool> routing("showInputRouting", false);
        auto token = routing.subscribe([&](const bool&) { ++calls; });
        // The join makes sure the write is done, and its delivery posted, before the holder goes
        // out of scope.
        std::thread([&] { defaults.set("showInputRouting", true); }).join();
    }
    queue.runDue(); // the posted delivery finds no reader left
    EXPECT_EQ(calls, 0);
}

TEST(BundleInfo, CarriesTheVersionAndTheBuildNumber) {
    EXPECT_EQ(mainBundleInfo().at("CFBundleShortVersionString"), "1.1.0");
    EXPECT_EQ(bundleBuild(), mainBundleInfo().at("CFBundleVersion").get<std::string>());
    EXPECT_EQ(bundleBuild({{"CFBundleVersion", "42"}}), "42");
    // The build number must be a string: the number 42 gives "dev", just as a missing key does.
    EXPECT_EQ(bundleBuild({{"CFBundleVersion", 42}}), "dev");
    EXPECT_EQ(bundleBuild(nlohmann::json::object()), "dev");
}

} // namespace
} // namespace kr
