#pragma once

#include "Audio/FXState.h"
#include "Audio/InputChannelMode.h"
#include "Audio/MIDITriggerMode.h"
#include "Audio/TapeDirection.h"
#include "Audio/TapeSlots.h"
#include "Audio/TapeSpeed.h"

#include <cstddef>
#include <cstdint>

namespace kr {

// The transport's scalar values: what the render copies into its snapshot
// every buffer, and what the main thread mirrors. A new transport value goes
// here once and reaches the transport, the snapshot and every copy of it.
struct TransportValues {
    // Transport (frames).
    int64_t headPos = 0;
    bool isPlaying = false;
    bool isRecording = false;
    TapeDirection tapeDir = TapeDirection::forward;
    TapeSpeed tapeSpeed = TapeSpeed::normal;
    bool halfSpeedCounter = false;

    // Loop (loopOut exclusive; the transport starts it at the tape's end) and
    // its cells.
    int64_t loopIn = 0;
    int64_t loopOut = 0;
    bool loopActive = false;
    int64_t loopDivisions = 4;
    int64_t sideCount = 2;

    // −1: no triggered section is running.
    int64_t oneShotEnd = -1;
    int64_t seekFade = 0;
    bool overwriteMode = false;
    MIDITriggerMode midiTriggerMode = MIDITriggerMode::normal;
    int64_t phantomHead = 0;
    bool phantomActive = false;

    // Mixer and input.
    float playVol = 1.0f;
    float monVol = 1.0f;
    float inputVol = 1.0f;
    float inputPan = 0.0f;
    bool inputMuted = false;
    InputChannelMode inputChannel = InputChannelMode::stereo;
    bool wasCleared = false;
    bool linearInterp = false;
    bool cleanStack = false;
    bool busInputEnabled = true;
    FXState fx;

    int64_t trackCount = 1;
    int64_t activeTrack = 0;
    int64_t slotCapacity = TapeSlots::kSlotCapacity;

    // Meters (linear peaks).
    float peakInL = 0;
    float peakInR = 0;
    float peakOutL = 0;
    float peakOutR = 0;
    float busPeak = 0;

    bool operator==(const TransportValues&) const = default;
};

// The fields the render writes back, in a fixed order (the order of their
// revisions in TransportState), visited together across the objects given
// (snapshots or the transport, which name them alike). The first
// kHeadFieldCount are the head's: a jump of the head sets them all.
inline constexpr size_t kWrittenFieldCount = 16;
inline constexpr size_t kHeadFieldCount = 8;

template <class Visit, class... Holders>
void forEachWrittenField(Visit&& visit, Holders&... holders) {
    visit(holders.headPos...);
    visit(holders.isPlaying...);
    visit(holders.isRecording...);
    visit(holders.halfSpeedCounter...);
    visit(holders.oneShotEnd...);
    visit(holders.seekFade...);
    visit(holders.phantomHead...);
    visit(holders.phantomActive...);
    visit(holders.wasCleared...);
    visit(holders.activeTrack...);
    visit(holders.peakInL...);
    visit(holders.peakInR...);
    visit(holders.peakOutL...);
    visit(holders.peakOutR...);
    visit(holders.fx.outputGain...);
    visit(holders.busPeak...);
}

} // namespace kr
