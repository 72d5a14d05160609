#include "Audio/TrackMeters.h"

#include "Audio/PeakMeter.h"

namespace kr {

TrackMeters::TrackMeters(int64_t maxFrames)
    : levels_(std::make_unique<float[]>(static_cast<size_t>(maxFrames * kLanes))) {
}

void TrackMeters::begin() {
    heard_.fill(false);
    gaps_ = false;
}

void TrackMeters::silent(int64_t member, uint32_t first, uint32_t count) {
    for (uint32_t j = first; j < first + count; ++j) {
        float* at = levels_.get() + j * kLanes + 2 * member;
        at[0] = at[1] = kSilent;
    }
    gaps_ = true;
}

// Branch-free across the lanes, so that the compiler runs them as vectors.
// The lanes of members that did not play hold stale levels; their results
// are not kept.
template <bool withSilence>
void TrackMeters::step(std::array<float, kLanes>& peak, uint32_t frames) const {
    for (uint32_t j = 0; j < frames; ++j) {
        const float* level = levels_.get() + j * kLanes;
        for (int64_t lane = 0; lane < kLanes; ++lane) {
            const float decayed = decayedLevel(peak[lane], level[lane]);
            if constexpr (withSilence)
                peak[lane] = level[lane] == kSilent ? peak[lane] : decayed;
            else
                peak[lane] = decayed;
        }
    }
}

void TrackMeters::update(const TransportState::Snapshot& snap, int64_t first, int64_t count,
                         uint32_t frames) {
    std::array<float, kLanes> peak{};
    for (int64_t m = 0; m < count; ++m) {
        peak[2 * m] = snap.trackPeakL.load(first + m);
        peak[2 * m + 1] = snap.trackPeakR.load(first + m);
    }
    if (gaps_)
        step<true>(peak, frames);
    else
        step<false>(peak, frames);
    // The floor once at the end gives what it gives per frame: below it the
    // meter reads 0 either way, and a peak above it is the level itself.
    for (int64_t m = 0; m < count; ++m) {
        if (!heard_[m]) continue;
        snap.trackPeakL.store(first + m, meterValue(peak[2 * m]));
        snap.trackPeakR.store(first + m, meterValue(peak[2 * m + 1]));
    }
}

} // namespace kr
