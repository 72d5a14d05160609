/*
 * Turns packet times and sample indices into a straight line of index against sender time. Packets
 * are summed into batches, and each full batch adds one averaged point, drops points older than
 * historyNs and refits the line. With fewer than three points, or less than two seconds between
 * first and last, the slope is the nominal rate.
 */
#include "KorvalinStream/VXAudioRateFit.h"

#include "KorvalinStream/WrappingInt.h"

#include <algorithm>
#include <cmath>

namespace kr {

namespace {

constexpr size_t fittedPoints = 3;
constexpr int64_t fittedSpanNs = 2'000'000'000;

using WrappingInt::difference;
using WrappingInt::sum;

} // namespace

void VXAudioRateFit::add(uint64_t timeNs, uint64_t sampleIndex) {
    const auto s = static_cast<int64_t>(timeNs);
    const auto i = static_cast<double>(sampleIndex);
    if (!valid) {
        refIdx = i;
        perNs = nominalPerNs;
        accS0 = refS = s;
        valid = true;
    }
    if (accN == 0) accS0 = s;
    accS += static_cast<double>(difference(s, accS0));
    // The sums hold distances from accS0 and refIdx, so neither may move within a batch; refit,
    // which moves refIdx, runs only after the sums are cleared.
    accIdx += i - refIdx;
    ++accN;
    if (accN < pointEveryPackets) return;

    // The batch's mean time, kept inside the 64-bit range for absurd input.
    const double meanS = std::clamp(std::trunc(accS / static_cast<double>(accN)), -9e18, 9e18);
    // Ten packets 10 ms and 480 frames apart, starting from 0, give the point 45 ms and index
    // 2160.
    const Point point{sum(accS0, static_cast<int64_t>(meanS)),
                      refIdx + accIdx / static_cast<double>(accN)};
    accS = accIdx = 0;
    accN = 0;
    points.push_back(point);
    const int64_t cutoff = difference(point.s, historyNs);
    if (points.front().s < cutoff)
        std::erase_if(points, [cutoff](const Point& p) { return p.s < cutoff; });
    refit();
}

void VXAudioRateFit::reset() {
    points.clear();
    valid = measured = false;
    accS = accIdx = 0;
    accN = 0;
    perNs = nominalPerNs;
}

void VXAudioRateFit::refit() {
    if (points.empty()) return;
    const auto n = static_cast<double>(points.size());
    const Point& last = points.back();
    double ms = 0, mi = 0;
    for (const auto& p : points) {
        ms += static_cast<double>(difference(p.s, last.s));
        mi += p.idx - last.idx;
    }
    ms /= n;
    mi /= n;
    const int64_t span = difference(last.s, points.front().s);

    double slope = nominalPerNs;
    if (points.size() >= fittedPoints && span >= fittedSpanNs) {
        double sxx = 0, sxy = 0;
        for (const auto& p : points) {
            const double ds = static_cast<double>(difference(p.s, last.s)) - ms;
            sxx += ds * ds;
            sxy += ds * (p.idx - last.idx - mi);
        }
        if (sxx > 0 && std::isfinite(sxy / sxx)) slope = sxy / sxx;
        slope = std::clamp(slope, nominalPerNs * (1 - maxSkew), nominalPerNs * (1 + maxSkew));
        measured = true;
    }
    refS = last.s;
    // The fitted line passes through the mean (ms, mi), measured from the last point; following it
    // to distance zero gives the index at last.s.
    refIdx = last.idx + mi - ms * slope;
    perNs = slope;
}

} // namespace kr
