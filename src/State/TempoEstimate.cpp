/*
 * Derives a tempo from the loop's length and divisions, then shifts it by octaves towards the
 * playable range.
 */
#include "State/TempoEstimate.h"

#include <algorithm>

namespace kr {

namespace {

constexpr double kSlowestBpm = 65;
constexpr double kFastestBpm = 165;
constexpr int64_t kMostBeats = 1024;

} // namespace

TempoEstimate TempoEstimate::fromLoop(int64_t loopIn, int64_t loopOut, int64_t divisions,
                                      double sampleRate) {
    const int64_t loopLength = std::max<int64_t>(loopOut - loopIn, 1);
    int64_t beats = divisions;
    double bpm = double(beats) * 60.0 * sampleRate / double(loopLength);
    // At 48000 Hz, 4 divisions over 384000 frames give 30 BPM, doubled to 60 and 120 with 16 beats
    // and 4 bars. Doubling ends below 130, so the halving loop never undoes it.
    while (bpm < kSlowestBpm && beats < kMostBeats) {
        beats *= 2;
        bpm *= 2;
    }
    while (bpm > kFastestBpm && beats >= 2) {
        beats /= 2;
        bpm *= 0.5;
    }
    return {.bpm = bpm, .beats = beats, .bars = std::max<int64_t>(beats / 4, 1)};
}

} // namespace kr
