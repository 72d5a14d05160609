/*
 * Builds transport snapshots and counts changes per field in writtenRevisions. A counter's index
 * is its field's place in the order forEachWrittenField visits, so all loops here must follow that
 * order.
 */
#include "Audio/TransportState.h"

#include <bit>
#include <type_traits>

namespace kr {
namespace {

// Bitwise, so that a NaN that stays NaN is no change.
template <class T> bool sameBits(const T& a, const T& b) {
    // Floats differ by bits, so 0.0 to −0.0 counts as a change.
    if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
    else
        return a == b;
}

} // namespace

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

namespace kr {

// Compares the current values with lockedValues_, which must still hold the earlier ones.
void TransportState::reviseChanged() {
    size_t i = 0;
    forEachWrittenField(
        [&](const auto& was, const auto& now) {
            if (!sameBits(was, now)) ++writtenRevisions[i];
            ++i;
        },
        lockedValues_, static_cast<const TransportValues&>(*this));
}

void TransportState::startSeekFade() {
    seekFade = kSeekFadeFrames;
    // Bumps the head fields even if their values are unchanged; they must come first in the
    // visiting order.
    for (size_t i = 0; i < kHeadFieldCount; ++i)
        ++writtenRevisions[i];
}

void TransportState::resetOutputGain() {
    fx.outputGain = 1.0f;
    size_t i = 0;
    forEachWrittenField(
        [&](const auto& field) {
            // Matched by address, since another field may hold an equal value.
            if (static_cast<const void*>(&field) == &fx.outputGain) ++writtenRevisions[i];
            ++i;
        },
        static_cast<const TransportValues&>(*this));
}

} // namespace kr
