#include "Platform/Queues/Observable.h"

#include "support/AllocationCounter.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kr {
namespace {

TEST(Observable, NotifiesOnlyWhenTheValueChanges) {
    Observable<int> value(1);
    std::vector<int> seen;
    auto token = value.subscribe([&](const int& v) { seen.push_back(v); });
    value = 1;
    value = 2;
    value = 2;
    value = 3;
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
}

TEST(Observable, AQuietStoreSaysWhetherReadersMustBeToldLater) {
    Observable<int> value(1);
    std::vector<int> seen;
    auto token = value.subscribe([&](const int& v) { seen.push_back(v); });
    EXPECT_FALSE(value.setQuietly(1));
    EXPECT_TRUE(value.setQuietly(2));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(value.get(), 2);
    value.notify();
    EXPECT_EQ(seen, (std::vector<int>{2}));
}

TEST(Observable, NaNAlwaysCountsAsAChange) {
    Observable<float> value(NAN);
    int calls = 0;
    auto token = value.subscribe([&](const float&) { ++calls; });
    value = NAN;
    value = NAN;
    EXPECT_EQ(calls, 2);
}

TEST(Observable, ListsCompareByElementAndMutateAlwaysNotifies) {
    Observable<std::vector<std::string>> list(std::vector<std::string>{"a"});
    int calls = 0;
    auto token = list.subscribe([&](const auto&) { ++calls; });
    list = std::vector<std::string>{"a"};
    EXPECT_EQ(calls, 0);
    list = std::vector<std::string>{"a", "b"};
    EXPECT_EQ(calls, 1);
    list.mutate([](auto& v) { v[0] = v[0]; });
    EXPECT_EQ(calls, 2);
}

TEST(Observable, AnElementWriteNotifiesOnlyWhenTheElementChanges) {
    Observable<std::vector<bool>> flags(std::vector<bool>{false, true});
    Observable<std::vector<float>> levels(std::vector<float>{0.5f, 0.0f});
    Observable<std::vector<int>, ChangeTest::always> ticks(std::vector<int>{1});
    int flagCalls = 0, levelCalls = 0, tickCalls = 0;
    auto a = flags.subscribe([&](const auto&) { ++flagCalls; });
    auto b = levels.subscribe([&](const auto&) { ++levelCalls; });
    auto c = ticks.subscribe([&](const auto&) { ++tickCalls; });

    flags.setElement(1, true);
    levels.setElement(0, 0.5f);
    EXPECT_EQ(flagCalls + levelCalls, 0);
    flags.setElement(0, true);
    levels.setElement(1, 0.25f);
    EXPECT_EQ(flags.get(), (std::vector<bool>{true, true}));
    EXPECT_EQ(levels.get(), (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(flagCalls, 1);
    EXPECT_EQ(levelCalls, 1);
    levels.setElement(1, NAN);
    levels.setElement(1, NAN);
    EXPECT_EQ(levelCalls, 3);
    ticks.setElement(0, 1);
    EXPECT_EQ(tickCalls, 1);
}

struct NoEquality {
    int x = 0;
};

TEST(Observable, TypeWithoutEqualityNotifiesEveryAssignment) {
    Observable<NoEquality> value;
    int calls = 0;
    auto token = value.subscribe([&](const NoEquality&) { ++calls; });
    value = NoEquality{};
    value = NoEquality{};
    EXPECT_EQ(calls, 2);
}

TEST(Observable, AlwaysChangeTestNotifiesEqualValues) {
    Observable<std::vector<int>, ChangeTest::always> list(std::vector<int>{1});
    int calls = 0;
    auto token = list.subscribe([&](const auto&) { ++calls; });
    list = std::vector<int>{1};
    list = std::vector<int>{1};
    EXPECT_EQ(calls, 2);
}

TEST(Observable, EndedTokensStopNotificationsEvenDuringANotification) {
    Observable<int> value;
    int first = 0, second = 0;
    Subscription secondToken;
    auto firstToken = value.subscribe([&](const int&) {
        ++first;
        secondToken.reset();
    });
    secondToken = value.subscribe([&](const int&) { ++second; });
    value = 1;
    value = 2;
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
}

TEST(Observable, NotifyingTheSameReadersAllocatesNothing) {
    Observable<int> value;
    std::vector<Subscription> readers;
    int calls = 0;
    for (int i = 0; i < 8; ++i)
        readers.push_back(value.subscribe([&](const int&) { ++calls; }));
    value = 1; // the first notification after a change of readers may allocate
    test::AllocationCounter allocations;
    for (int i = 2; i < 100; ++i)
        value = i;
    EXPECT_EQ(allocations.count(), 0);
    EXPECT_EQ(calls, 8 * 99);
}

TEST(Observable, AReaderAddedDuringANotificationHearsTheNextOne) {
    Observable<int> value;
    std::vector<int> late;
    Subscription lateToken;
    auto token = value.subscribe([&](const int&) {
        if (!lateToken) lateToken = value.subscribe([&](const int& v) { late.push_back(v); });
    });
    value = 1;
    value = 2;
    lateToken.reset();
    value = 3;
    EXPECT_EQ(late, (std::vector<int>{2}));
}

TEST(Observable, TokenMayOutliveTheObservable) {
    Subscription token;
    {
        Observable<int> value;
        token = value.subscribe([](const int&) {});
    }
    token.reset(); // must not touch the destroyed observable
    SUCCEED();
}

} // namespace
} // namespace kr
