#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kr {

// Maps the listener's clock to the sender's stream clock from ping exchanges:
// a weighted fit of offset and slope that trusts mostly the exchanges whose
// round trip came close to the best recent one. A plain value; no threads.
struct VXClockEstimator {
    struct Point {
        int64_t t = 0;   // midpoint on the listener's clock
        int64_t s = 0;   // midpoint on the sender's stream clock
        int64_t rtt = 0; // round trip without the sender's turnaround, never negative
        bool operator==(const Point&) const = default;
    };

    int64_t historyNs = 60'000'000'000;
    int64_t floorWindowNs = 4'000'000'000;
    double tauNs = 300'000;
    double maxSkew = 0.001;

    std::vector<Point> points;
    int64_t exchanges = 0;
    int64_t refT = 0;
    int64_t refS = 0;
    double a = 0;
    double b = 1.0;
    bool hasOffset = false;
    bool slopeKnown = false;

    // One exchange: t1 and t4 on the listener's clock, t2 and t3 on the
    // sender's. An exchange whose times run backwards is ignored.
    void add(int64_t t1, int64_t t2, int64_t t3, int64_t t4);
    std::optional<int64_t> bestRTT() const;
    // Back to the initial state; the four constants stay.
    void reset();

    bool isLocked() const;
    double driftPPM() const { return (b - 1) * 1e6; }
    // The listener time of sender time s, by the inverse of the model.
    double localTime(double s) const;

    // exp(-(rtt - floor) / tau) per point, the floor being the best round
    // trip within floorWindowNs on either side.
    std::vector<double> rawWeights() const;
    // Raw weights scaled per whole second since the first point, so that a
    // second of many exchanges counts as much as its best one.
    std::vector<double> workingWeights(const std::vector<double>& raw) const;

private:
    void refit();
};

} // namespace kr
