#pragma once

#include <cstdint>
#include <vector>

namespace kr {

// Fits how many frames a sender really produces per nanosecond of its own
// stream clock, from the time and sample index of its audio packets, averaged
// ten packets to a point. A plain value; no threads.
struct VXAudioRateFit {
    struct Point {
        int64_t s = 0;  // sender stream time
        double idx = 0; // sample index
        bool operator==(const Point&) const = default;
    };

    int64_t historyNs = 30'000'000'000;
    int64_t pointEveryPackets = 10;
    double nominalPerNs = 0.000048;
    double maxSkew = 0.002;

    std::vector<Point> points;
    double accS = 0;
    double accIdx = 0;
    int64_t accN = 0;
    int64_t accS0 = 0;
    int64_t refS = 0;
    double refIdx = 0;
    double perNs = 0.000048;
    bool valid = false;
    bool measured = false;

    void add(uint64_t timeNs, uint64_t sampleIndex);
    // A new segment: the next packet defines the reference again.
    void reset();

    double ratePPM() const { return (perNs / nominalPerNs - 1) * 1e6; }
    // The sample index at sender time s.
    double index(double s) const { return refIdx + perNs * (s - static_cast<double>(refS)); }

private:
    void refit();
};

} // namespace kr
