/*
 * Moves the head one output frame at a time, first by speed and direction, then by whichever
 * boundary it has met. The state lives in the snapshot, including the half-speed toggle and the
 * section end, so calls must follow each other on the same snapshot.
 */
#include "Audio/HeadAdvance.h"

#include <algorithm>

namespace kr {
namespace {

void moveBySpeed(TransportState::Snapshot& snap) {
    switch (snap.tapeSpeed) {
    case TapeSpeed::half: // half: the first frame after a reset moves, the next one holds
        if (!snap.halfSpeedCounter) snap.headPos += step(snap.tapeDir);
        snap.halfSpeedCounter = !snap.halfSpeedCounter;
        break;
    case TapeSpeed::doubled:
        snap.headPos += 2 * step(snap.tapeDir);
        break;
    default:
        snap.headPos += step(snap.tapeDir);
        break;
    }
}

// An end is one past the last frame, so the head is clamped back: on a tape of 1000 frames, 1000
// becomes 999. The lower bound is applied last, so an empty tape gives 0, not -1.
void stop(TransportState::Snapshot& snap, int64_t head) {
    snap.headPos = std::max<int64_t>(std::min(head, snap.tapeLength - 1), 0);
    snap.isPlaying = false;
    snap.isRecording = false;
    // Disarms the section, or its old end would stop the next playback too.
    snap.oneShotEnd = -1;
}

// Compares by direction, not for equality, as double speed can step over the end: from 100 to 102
// past 101.
bool reachedOneShotEnd(const TransportState::Snapshot& snap) {
    if (snap.oneShotEnd < 0) return false;
    return snap.tapeDir == TapeDirection::forward ? snap.headPos >= snap.oneShotEnd
                                                  : snap.headPos <= snap.oneShotEnd;
}

} // namespace

void advanceHead(TransportState::Snapshot& snap) {
    moveBySpeed(snap);
    if (reachedOneShotEnd(snap)) {
        stop(snap, snap.oneShotEnd);
    } else if (snap.loopActive && snap.loopOut >= 0) {
        // The wrap lands exactly on the loop's edge; an overshoot is not carried over.
        if (snap.tapeDir == TapeDirection::forward && snap.headPos >= snap.loopOut) {
            snap.headPos = snap.loopIn;
        } else if (snap.tapeDir == TapeDirection::reverse && snap.headPos < snap.loopIn) {
            // loopOut is exclusive: with a loop of 100 to 200, reverse re-enters at 199.
            snap.headPos = snap.loopOut - 1;
        }
    } else if (snap.headPos >= snap.tapeLength || snap.headPos < 0) {
        stop(snap, snap.headPos);
    }
}

} // namespace kr
