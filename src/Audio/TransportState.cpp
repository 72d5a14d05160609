#include "Audio/TransportState.h"

namespace kr {

TransportState::TransportState(int64_t tapeLength, double sampleRate)
    : loopOut(tapeLength), tapeLength(tapeLength), sampleRate(sampleRate) {
}

TransportState::Snapshot TransportState::snapshot() const {
    return Snapshot{
        .headPos = headPos,
        .isPlaying = isPlaying,
        .isRecording = isRecording,
        .tapeDir = tapeDir,
        .tapeSpeed = tapeSpeed,
        .halfSpeedCounter = halfSpeedCounter,
        .loopIn = loopIn,
        .loopOut = loopOut,
        .loopActive = loopActive,
        .loopDivisions = loopDivisions,
        .oneShotEnd = oneShotEnd,
        .seekFade = seekFade,
        .overwriteMode = overwriteMode,
        .midiTriggerMode = midiTriggerMode,
        .phantomHead = phantomHead,
        .phantomActive = phantomActive,
        .playVol = playVol,
        .monVol = monVol,
        .inputVol = inputVol,
        .inputPan = inputPan,
        .inputMuted = inputMuted,
        .inputChannel = inputChannel,
        .wasCleared = wasCleared,
        .linearInterp = linearInterp,
        .cleanStack = cleanStack,
        .busInputEnabled = busInputEnabled,
        .fx = fx,
        .tapeLength = tapeLength,
        .sideCount = sideCount,
        .slotCapacity = slotCapacity,
        .trackCount = trackCount,
        .activeTrack = activeTrack,
        .trackVols = trackVols,
        .trackPans = trackPans,
        .trackPeakL = trackPeakL,
        .trackPeakR = trackPeakR,
        .trackSide = trackSide,
        .cellRefSource = cellRefSource,
        .cellRefOffset = cellRefOffset,
        .trackMuted = trackMuted,
        .trackRefOn = trackRefOn,
        .trackRefStart = trackRefStart,
        .trackRefLen = trackRefLen,
        .peakInL = peakInL,
        .peakInR = peakInR,
        .peakOutL = peakOutL,
        .peakOutR = peakOutR,
        .busPeak = busPeak,
    };
}

} // namespace kr
