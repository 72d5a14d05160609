#pragma once

#include "Audio/TransportState.h"
#include "State/SessionState.h"

#include <cstdint>
#include <optional>

namespace kr {

// How many tracks a session holds: the stored trackCount (1 when absent)
// within 1...the track capacity.
int64_t sessionTrackCount(std::optional<int64_t> stored);

// Copies a stored session into the transport, every value clamped into the
// range the looper works with. The caller holds the transport lock.
void applySessionState(const SessionState& state, TransportState& transport);

} // namespace kr
