#pragma once

#include <array>
#include <cstdint>

namespace kr {

// What one render cycle publishes back into the model.
struct KerfinRenderState {
    bool isRecording = false;
    bool isRecordArmed = false;
    int64_t length = 0;
    int64_t playbackHead = -1;
    std::array<int64_t, 8> voiceHeads{-1, -1, -1, -1, -1, -1, -1, -1};
    float peakIn = 0, peakInL = 0, peakInR = 0;
    float peakOut = 0, peakOutL = 0, peakOutR = 0;
    // The snapshot's hand-over request: flags and length are stored only while
    // it is still the current one, so a change the main thread made during
    // the cycle survives it.
    uint64_t handOverRequest = 0;
};

} // namespace kr
