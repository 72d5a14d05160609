/*
 * Checks the conversion between clock ticks and nanoseconds, then a row of atomic 64-bit cells.
 * The clock is read once as it really runs and then through ScopedTestSource, which swaps in a
 * fixed time and a tick ratio until its scope ends. The cells are tried from one thread first,
 * then with two threads racing on one cell.
 */
#include "KorvalinStream/VXAtomicCells.h"
#include "KorvalinStream/VXHostClock.h"
#include "Platform/Time/HostClock.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace kr {
namespace {

TEST(VXHostClock, ReadsTheAudioLayersClockWithAUnitTimeBase) {
    VXHostClock::warmUp();
    // Reading the clock between two host readings gives bounds that hold however slowly the test
    // runs.
    const uint64_t before = hostTimeNanos();
    const uint64_t now = VXHostClock::nowNs();
    EXPECT_GE(now, before);
    EXPECT_LE(now, hostTimeNanos());
    for (uint64_t value :
         {uint64_t{0}, uint64_t{123456789}, std::numeric_limits<uint64_t>::max()}) {
        EXPECT_EQ(VXHostClock::ticksToNs(value), value);
        EXPECT_EQ(VXHostClock::nsToTicks(value), value);
    }
}

TEST(VXHostClock, ConvertsOddTimeBasesWithoutOverflow) {
    uint64_t fakeNow = 42;
    {
        VXHostClock::ScopedTestSource source([&] { return fakeNow; }, {125, 3});
        EXPECT_EQ(VXHostClock::nowNs(), 42u);
        EXPECT_EQ(VXHostClock::ticksToNs(3), 125u);
        // 1 x 125 / 3 is 41.67, and the fraction is cut off.
        EXPECT_EQ(VXHostClock::ticksToNs(1), 41u);
        EXPECT_EQ(VXHostClock::nsToTicks(125), 3u);
    }
    {
        // 3/125: the plain product 2^63 x 3 would overflow 64 bits.
        VXHostClock::ScopedTestSource source([&] { return fakeNow; }, {3, 125});
        const uint64_t ticks = (uint64_t{1} << 63) - 1;
        // The expected value is worked out in 128 bits, where the product fits.
        const auto exact = static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * 3 / 125);
        EXPECT_EQ(VXHostClock::ticksToNs(ticks), exact);
    }
    // With both scopes closed the real clock is back.
    EXPECT_NE(VXHostClock::nowNs(), 42u);
}

TEST(VXAtomicCells, CellsStartAtZeroAndKeepTheirOwnLine) {
    VXAtomicCells cells(4);
    for (int64_t i = 0; i < 4; ++i)
        EXPECT_EQ(cells.load(i), 0);
    cells.add(1, -1);
    EXPECT_EQ(cells.load(1), -1);
    cells.store(2, 7);
    EXPECT_EQ(cells.exchange(2, 9), 7);
    EXPECT_EQ(cells.load(2), 9);
    cells.storeMax(2, 3);
    EXPECT_EQ(cells.load(2), 9);
    cells.storeMax(2, 11);
    EXPECT_EQ(cells.load(2), 11);
    EXPECT_EQ(cells.load(0) + cells.load(3), 0);
}

TEST(VXAtomicCells, ThreadsRacingOnStoreMaxLeaveTheGreatestValue) {
    VXAtomicCells cells(1);
    std::thread up([&] {
        for (int64_t v = 0; v <= 200000; v += 2)
            cells.storeMax(0, v);
    });
    std::thread down([&] {
        // The greatest value is the first one this thread stores, so each later store from either
        // thread must lose. A storeMax that compared and wrote in two separate steps could put a
        // smaller value over it.
        for (int64_t v = 200001; v >= 0; v -= 2)
            cells.storeMax(0, v);
    });
    up.join();
    down.join();
    EXPECT_EQ(cells.load(0), 200001);
}

} // namespace
} // namespace kr
