#pragma once

#include "Audio/TransportState.h"

namespace kr {

// Moves the snapshot's head on by one output frame: by the tape speed and
// direction, then the end of a triggered section (which wins even inside a
// loop), then the loop wrap, or the tape's ends when not looping. A section
// end or a tape end stops the transport.
void advanceHead(TransportState::Snapshot& snap);

} // namespace kr
