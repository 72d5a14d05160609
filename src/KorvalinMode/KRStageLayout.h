#pragma once

#include "KorvalinMode/KRRect.h"
#include "KorvalinMode/KRSize.h"
#include "KorvalinMode/KRView.h"

#include <cstdint>

namespace kr {

// Where things are on the stage: a waveform area with a 16-point margin on
// each side for the meters, a label gutter when there are several lanes, the
// tape area right of it, and one equal lane per track. Every width and height
// is at least 1, so every pointer position maps to a lane and a frame.
struct KRStageLayout {
    // tracks ≥ 1 (callers pass max(track count, 1)).
    KRStageLayout(KRSize size, int64_t tracks);

    // The lane under y, clamped to 0 … tracks − 1.
    int64_t lane(double y) const;
    // The tape frame under x, clamped to 0 … max(tapeLength − 1, 0).
    int64_t samplePos(double x, const KRView& view, int64_t tapeLength) const;

    KRSize size;
    int64_t tracks;
    KRRect wave;
    double gutter;
    KRRect tape;
    double laneH;
    double laneGap;
};

} // namespace kr
