#include "KorvalinStream/VXClockEstimator.h"

#include "KorvalinStream/VXAudioRateFit.h"
#include "support/SeededRandom.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kr {
namespace {

constexpr int64_t ms = 1'000'000;
constexpr int64_t second = 1'000'000'000;

// A sender whose stream clock reads offset + (1 + ppm / 10^6) x the listener's
// clock, answering pings with symmetric network delays, so every midpoint is exact.
struct SimulatedPeer {
    double ppm = 0;
    double offset = 5.0 * second;
    double senderTime(double t) const { return offset + t * (1 + ppm * 1e-6); }

    void exchange(VXClockEstimator& clock, int64_t t1, int64_t rtt, int64_t turnaround = 20'000) {
        const double arrive = static_cast<double>(t1) + rtt / 2.0;
        const auto t2 = static_cast<int64_t>(std::llround(senderTime(arrive)));
        const int64_t t3 = t2 + turnaround;
        const double sent = arrive + static_cast<double>(turnaround) / (1 + ppm * 1e-6);
        clock.add(t1, t2, t3, static_cast<int64_t>(std::llround(sent + rtt / 2.0)));
    }
};

// Exchanges every `period` from `start` for `span`, with seeded round trips in [lo, hi].
void exchanges(VXClockEstimator& clock, SimulatedPeer peer, int64_t start, int64_t span,
               int64_t period, int64_t lo, int64_t hi, uint64_t seed = 1) {
    test::SeededRandom random(seed);
    for (int64_t t = start; t <= start + span; t += period)
        peer.exchange(clock, t, static_cast<int64_t>(random.uniform(lo, hi)));
}

TEST(VXClockEstimator, ExchangesAndTheirFit) {
    VXClockEstimator clock;
    SimulatedPeer peer;
    clock.add(10 * second, 20 * second, 20 * second, 9 * second);  // t4 < t1
    clock.add(10 * second, 20 * second, 19 * second, 11 * second); // t3 < t2
    EXPECT_EQ(clock.exchanges, 0);
    EXPECT_FALSE(clock.hasOffset);

    // A turnaround longer than the round trip.
    clock.add(10 * second, 20 * second, 20 * second + 3 * ms, 10 * second + 1 * ms);
    ASSERT_EQ(clock.points.size(), 1u);
    EXPECT_EQ(clock.points[0],
              (VXClockEstimator::Point{10 * second + ms / 2, 20 * second + 1500'000, 0}));

    // Two exact exchanges one second apart: offset only, around the newest.
    VXClockEstimator two;
    peer.exchange(two, 10 * second, 1 * ms);
    peer.exchange(two, 11 * second, 1 * ms);
    EXPECT_TRUE(two.hasOffset);
    EXPECT_FALSE(two.slopeKnown);
    EXPECT_EQ(two.b, 1.0);
    EXPECT_NEAR(two.a, 0, 1);
    EXPECT_EQ(two.refT, 11 * second + (ms + 20'000) / 2); // the turnaround's middle
}

TEST(VXClockEstimator, TheSlopeFollowsTheSendersClockWithinItsClamp) {
    struct Case {
        double ppm;
        double expectedB;
        double tolerance;
    };
    for (const auto& c :
         {Case{50, 1.00005, 2e-6}, Case{-300, 0.9997, 2e-6}, Case{2000, 1.001, 0}}) {
        SCOPED_TRACE(c.ppm);
        VXClockEstimator clock;
        SimulatedPeer peer{c.ppm};
        exchanges(clock, peer, 10 * second, 1 * second, 250 * ms, 200'000, 1'500'000);
        EXPECT_FALSE(clock.slopeKnown);
        exchanges(clock, peer, 11 * second + 250 * ms, 4 * second, 250 * ms, 200'000, 1'500'000);
        EXPECT_TRUE(clock.slopeKnown);
        EXPECT_NEAR(clock.b, c.expectedB, c.tolerance);
        // The model maps the newest exchange's listener time to its sender time.
        const auto& last = clock.points.back();
        EXPECT_NEAR(clock.localTime(static_cast<double>(last.s)), static_cast<double>(last.t),
                    c.tolerance ? 20'000 : 1e7);
    }
}

TEST(VXClockEstimator, WeightsTrustRoundTripsNearTheFloorAndOneSecondCountsOnce) {
    VXClockEstimator clock;
    SimulatedPeer peer;
    peer.exchange(clock, 10 * second, 500'000);
    peer.exchange(clock, 10 * second + 100 * ms, 1'500'000); // 1 ms above the floor
    auto raw = clock.rawWeights();
    EXPECT_EQ(raw[0], 1.0);
    EXPECT_NEAR(raw[1], std::exp(-1e6 / 3e5), 1e-12);
    EXPECT_NEAR(raw[1], 0.036, 0.001);
    EXPECT_LT(raw[1], 0.05);

    // 40 exchanges within one second, then one in the next.
    VXClockEstimator busy;
    for (int i = 0; i < 40; ++i)
        peer.exchange(busy, 10 * second + i * 20 * ms, 500'000);
    peer.exchange(busy, 11 * second + 100 * ms, 500'000);
    const auto working = busy.workingWeights(busy.rawWeights());
    double firstSecond = 0;
    for (int i = 0; i < 40; ++i)
        firstSecond += working[static_cast<size_t>(i)];
    EXPECT_NEAR(firstSecond, 1.0, 1e-12);
    EXPECT_EQ(working.back(), 1.0);
}

TEST(VXClockEstimator, HistoryAndLock) {
    VXClockEstimator clock;
    SimulatedPeer peer;
    exchanges(clock, peer, 10 * second, 61 * second, 250 * ms, 500'000, 500'000);
    // The oldest kept midpoint lies within 60 s of the newest arrival.
    EXPECT_GT(clock.points.front().t, 11 * second);
    EXPECT_LT(clock.points.front().t, 11 * second + 500 * ms);
    EXPECT_EQ(clock.exchanges, 245);
    EXPECT_EQ(clock.points.size(), 240u);

    // Eight quick exchanges with a good round trip lock the clock.
    VXClockEstimator quick;
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(quick.isLocked()) << i;
        peer.exchange(quick, 10 * second + i * 10 * ms, 1'500'000);
    }
    EXPECT_TRUE(quick.isLocked());
    // With a slow network only a known slope does.
    VXClockEstimator slow;
    exchanges(slow, peer, 10 * second, 3 * second + 750 * ms, 250 * ms, 2'500'000, 2'500'000);
    EXPECT_FALSE(slow.isLocked());
    peer.exchange(slow, 14 * second, 2'500'000);
    EXPECT_TRUE(slow.isLocked());

    slow.maxSkew = 0.0005;
    slow.reset();
    EXPECT_EQ(slow.maxSkew, 0.0005);
    EXPECT_TRUE(slow.points.empty());
    EXPECT_EQ(slow.exchanges, 0);
    EXPECT_EQ(slow.b, 1.0);
    EXPECT_FALSE(slow.hasOffset || slow.slopeKnown);
    EXPECT_EQ(slow.bestRTT(), std::nullopt);
}

TEST(VXClockEstimator, AbsurdTimesLeaveAFiniteModel) {
    constexpr int64_t big = std::numeric_limits<int64_t>::max();
    VXClockEstimator clock;
    clock.add(0, 0, 0, big);
    clock.add(big - 1, 0, big, big);
    clock.add(-big, big, big, big);
    clock.add(0, -big, big, 1); // a turnaround wider than the clock can count
    clock.add(-big - 1, -big - 1, big, big);
    EXPECT_TRUE(std::isfinite(clock.a));
    EXPECT_TRUE(std::isfinite(clock.b));
}

// Packets of 480 frames from a sender whose audio runs at `rate` on its own clock.
void packets(VXAudioRateFit& fit, double rate, int count, uint64_t firstIndex = 0,
             int firstPacket = 0) {
    for (int k = firstPacket; k < firstPacket + count; ++k) {
        const uint64_t index = firstIndex + static_cast<uint64_t>(k - firstPacket) * 480;
        fit.add(static_cast<uint64_t>(10e9 + k * 480 / rate * 1e9), index);
    }
}

TEST(VXAudioRateFit, PointsAndTheFittedRate) {
    VXAudioRateFit fit;
    packets(fit, 48048, 9);
    EXPECT_TRUE(fit.valid);
    EXPECT_TRUE(fit.points.empty());
    EXPECT_EQ(fit.perNs, 0.000048);
    packets(fit, 48048, 1, 9 * 480, 9);
    EXPECT_EQ(fit.points.size(), 1u);

    struct Case {
        double rate;
        double perNs;
    };
    for (const auto& c :
         {Case{48048, 0.000048048}, Case{48200, 0.000048096}, Case{47950, 0.00004795}}) {
        SCOPED_TRACE(c.rate);
        VXAudioRateFit rated;
        packets(rated, c.rate, 200); // 2 s of packets: 20 points
        EXPECT_FALSE(rated.measured);
        packets(rated, c.rate, 20, 200 * 480, 200);
        EXPECT_TRUE(rated.measured);
        EXPECT_NEAR(rated.perNs, c.perNs, 1e-12);
        if (c.rate != 48200) { // unclamped: the line passes through the packets
            EXPECT_NEAR(rated.index(10e9 + 220 * 480 / c.rate * 1e9), 220 * 480, 0.5);
        }
    }
}

TEST(VXAudioRateFit, AResetForgetsTheOldSegmentsIndices) {
    VXAudioRateFit fit;
    packets(fit, 48048, 400);
    const double before = fit.perNs;
    fit.reset();
    EXPECT_EQ(fit.perNs, fit.nominalPerNs);
    EXPECT_FALSE(fit.valid || fit.measured);
    packets(fit, 48048, 400, 400 * 480 + 1'000'000, 400);
    EXPECT_NEAR(fit.perNs, before, 1e-12);
    EXPECT_NEAR(fit.ratePPM(), 1000, 1e-3);

    // Packets that all carry one time: no slope, the nominal rate.
    VXAudioRateFit stuck;
    for (int k = 0; k < 400; ++k)
        stuck.add(10'000'000'000, static_cast<uint64_t>(k) * 480);
    EXPECT_EQ(stuck.perNs, stuck.nominalPerNs);
    EXPECT_TRUE(std::isfinite(stuck.refIdx));
}

} // namespace
} // namespace kr
