#include "Audio/TransportState.h"

namespace kr {

TransportState::TransportState(int64_t tapeLength, double sampleRate)
    : tapeLength(tapeLength), sampleRate(sampleRate) {
    loopOut = tapeLength;
}

TransportState::Snapshot TransportState::snapshot() const {
    const TransportValues& values = *this;
    return Snapshot{values,     tapeLength,    trackVols,     trackPans,     trackPeakL,
                    trackPeakR, trackSide,     cellRefSource, cellRefOffset, trackMuted,
                    trackRefOn, trackRefStart, trackRefLen};
}

} // namespace kr
