/*
 * Fits the model s - refS = a + b * (t - refT) to ping exchanges, t being listener time and s
 * sender time. Each accepted exchange becomes a midpoint with a round trip, old points are
 * dropped, and refit weighs the rest by how close their round trip is to the best one nearby. A
 * short span of trusted points updates only the offset a; a longer one updates the slope b too.
 * The window scans expect points in ascending t, so exchanges should be added in time order.
 */
#include "KorvalinStream/VXClockEstimator.h"

#include "KorvalinStream/WrappingInt.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kr {

namespace {

// With the default tauNs this admits round trips up to about 0.9 ms above their floor, as exp(-3)
// is just under 0.05.
constexpr double trustedWeight = 0.05;
constexpr int64_t offsetOnlySpanNs = 1'500'000'000;
constexpr int64_t offsetWindowNs = 2'000'000'000;
constexpr int64_t slopeKnownSpanNs = 4'000'000'000;
constexpr int64_t runNs = 1'000'000'000;
constexpr int64_t lockedExchanges = 8;
constexpr int64_t lockedRTTNs = 2'000'000;

using WrappingInt::difference;
using WrappingInt::sum;

} // namespace

void VXClockEstimator::add(int64_t t1, int64_t t2, int64_t t3, int64_t t4) {
    if (t4 < t1 || t3 < t2) return;
    const int64_t roundTrip = difference(t4, t1);
    const int64_t turnaround = difference(t3, t2);
    const int64_t rtt = difference(roundTrip, turnaround);
    // For t1 = 100, t2 = 1040, t3 = 1060 and t4 = 200 the round trip is 100 and the turnaround 20,
    // giving the point t = 150, s = 1050, rtt = 80. The max covers a turnaround that the sender's
    // clock measures as longer than the whole trip.
    points.push_back({sum(t1, roundTrip / 2), sum(t2, turnaround / 2), std::max<int64_t>(rtt, 0)});
    // Counts accepted exchanges since the last reset, including those whose points have since aged
    // out.
    ++exchanges;
    const int64_t cutoff = difference(t4, historyNs);
    if (points.front().t < cutoff)
        std::erase_if(points, [cutoff](const Point& p) { return p.t < cutoff; });
    refit();
}

std::optional<int64_t> VXClockEstimator::bestRTT() const {
    if (points.empty()) return std::nullopt;
    return std::ranges::min(points, {}, &Point::rtt).rtt;
}

void VXClockEstimator::reset() {
    // Starting from a fresh value clears all the fitted state at once; a new tuning constant must
    // be copied here too, or reset would put back its default.
    VXClockEstimator fresh;
    fresh.historyNs = historyNs;
    fresh.floorWindowNs = floorWindowNs;
    fresh.tauNs = tauNs;
    fresh.maxSkew = maxSkew;
    *this = std::move(fresh);
}

bool VXClockEstimator::isLocked() const {
    if (!hasOffset) return false;
    const auto best = bestRTT();
    // Either the fit has covered a long enough span, or eight exchanges were accepted and the best
    // round trip still held is under 2 ms.
    return slopeKnown || (exchanges >= lockedExchanges && best && *best < lockedRTTNs);
}

double VXClockEstimator::localTime(double s) const {
    return static_cast<double>(refT) +
           (s - static_cast<double>(refS) - a) / (b > 0 && std::isfinite(b) ? b : 1.0);
}

std::vector<double> VXClockEstimator::rawWeights() const {
    std::vector<double> raw(points.size());
    size_t first = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const int64_t t = points[i].t;
        // first only moves forward, which is right only while t never decreases from one point to
        // the next.
        while (first < points.size() && points[first].t < difference(t, floorWindowNs))
            ++first;
        int64_t floor = points[i].rtt;
        for (size_t j = first; j < points.size() && points[j].t <= sum(t, floorWindowNs); ++j)
            floor = std::min(floor, points[j].rtt);
        // A point lies in its own window, so the floor is at most its own round trip and the
        // weight at most 1. At 300 µs above the floor, the default tauNs gives about 0.37.
        raw[i] = std::exp(-static_cast<double>(difference(points[i].rtt, floor)) / tauNs);
    }
    return raw;
}

std::vector<double> VXClockEstimator::workingWeights(const std::vector<double>& raw) const {
    std::vector<double> working = raw;
    if (points.empty()) return working;
    const int64_t t0 = points.front().t;
    for (size_t begin = 0; begin < points.size();) {
        const int64_t second = difference(points[begin].t, t0) / runNs;
        size_t end = begin;
        double sum = 0;
        double largest = 0;
        for (; end < points.size() && difference(points[end].t, t0) / runNs == second; ++end) {
            sum += raw[end];
            largest = std::max(largest, raw[end]);
        }
        // Scales the group so that its weights add up to its largest one: 1, 0.5 and 0.5 become
        // 0.5, 0.25 and 0.25.
        if (sum > 0)
            for (size_t i = begin; i < end; ++i)
                working[i] *= largest / sum;
        begin = end;
    }
    return working;
}

void VXClockEstimator::refit() {
    if (points.empty()) return;
    refT = points.back().t;
    refS = points.back().s;
    const auto raw = rawWeights();
    const auto working = workingWeights(raw);
    auto dt = [&](const Point& p) { return static_cast<double>(difference(p.t, refT)); };
    auto ds = [&](const Point& p) { return static_cast<double>(difference(p.s, refS)); };

    double W = 0, Mt = 0, Ms = 0;
    int64_t firstT = std::numeric_limits<int64_t>::max();
    int64_t lastT = std::numeric_limits<int64_t>::min();
    for (size_t i = 0; i < points.size(); ++i) {
        // The point with the smallest round trip is its own floor and weighs 1, so at least one
        // point passes this test.
        if (raw[i] <= trustedWeight) continue;
        W += working[i];
        Mt += working[i] * dt(points[i]);
        Ms += working[i] * ds(points[i]);
        firstT = std::min(firstT, points[i].t);
        lastT = std::max(lastT, points[i].t);
    }
    if (!(W > 0)) return;
    const double mt = Mt / W;
    const double ms = Ms / W;
    const int64_t span = difference(lastT, firstT);

    // Over so short a span, jitter would swamp the slope, so b stays as it was and only the offset
    // is averaged, from trusted points of the last two seconds.
    if (span < offsetOnlySpanNs) {
        double R = 0, A = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            if (raw[i] <= trustedWeight || points[i].t < difference(refT, offsetWindowNs)) continue;
            R += raw[i];
            A += raw[i] * (ds(points[i]) - b * dt(points[i]));
        }
        a = R > 0 ? A / R : ms - mt * b;
        hasOffset = true;
        return;
    }
    double Sxx = 0, Sxy = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (raw[i] <= trustedWeight) continue;
        Sxx += working[i] * (dt(points[i]) - mt) * (dt(points[i]) - mt);
        Sxy += working[i] * (dt(points[i]) - mt) * (ds(points[i]) - ms);
    }
    double slope = Sxx > 0 ? Sxy / Sxx : 1.0;
    if (!std::isfinite(slope)) slope = 1.0;
    // With the default maxSkew the slope stays between 0.999 and 1.001.
    slope = std::clamp(slope, 1 - maxSkew, 1 + maxSkew);
    a = ms - mt * slope;
    b = slope;
    // Once set, this holds until reset, even if a later span is shorter.
    if (span >= slopeKnownSpanNs) slopeKnown = true;
    hasOffset = true;
}

} // namespace kr
