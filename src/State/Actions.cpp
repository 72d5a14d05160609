/*
 * Turns user commands into short changes of the transport and the tape slots. Most methods hand a
 * lambda to command(), which runs it under the transport lock, or skips it during a session
 * operation, and then asks the looper state to sync. Whatever prints, calls back or touches the
 * configuration file happens after the lock, using values the lambda carried out. Frame positions
 * are kept within the tape, and a oneShotEnd of -1 means that no one-shot end is pending.
 */
#include "State/Actions.h"

#include "Platform/Queues/MainQueue.h"
#include "State/KorvalinConfig.h"
#include "State/LooperState.h"
#include "State/TrackRows.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <utility>

namespace kr {

namespace {

constexpr int64_t kMaxLoopDivisions = 128;
constexpr int64_t kSides = 2;

// A frame on the tape: 0...length − 1 (0 for an empty tape).
int64_t clampToTape(int64_t frame, int64_t length) {
    return std::max<int64_t>(0, std::min(frame, length - 1));
}

} // namespace

Actions::Actions(TransportState& transport, TapeSlots& tapeSlots, int64_t slotCapacity,
                 std::filesystem::path configFolder)
    : transport_(transport), tapeSlots_(tapeSlots), slotCapacity_(slotCapacity),
      configFolder_(std::move(configFolder)), mergeQueue_("app.korvalin.track-merge") {
    // slotIndex() multiplies the side by this stride, so a different value would address the wrong
    // entries of the slot table.
    assert(slotCapacity == TapeSlots::kSlotCapacity);
}

bool Actions::sessionOperationRunning() {
    MainQueue::assertMainThread();
    return transport_.sessionOperationRunning();
}

void Actions::showCommand() {
    if (links_.looperState) links_.looperState->syncSoon();
}

// Stopping also ends a recording, while starting leaves the recording flag alone. Either way a
// pending one-shot end is dropped.
void Actions::playStop() {
    command([](TransportState& t) {
        const bool wasPlaying = t.isPlaying;
        t.isPlaying = !wasPlaying;
        t.oneShotEnd = -1;
        if (wasPlaying) t.isRecording = false;
    });
}

// The first take on an empty loop becomes the loop: armed when recording
// starts (start at the head, end at the tape's end), closed when it stops.
void Actions::recToggle() {
    const bool autoLoop = autoLoopOnFirstRecord;
    const bool held = tapesHeld();
    const bool live = inputsLive_;
    bool refused = false;
    command([autoLoop, held, live, &refused](TransportState& t) {
        // A hold on the tapes blocks only the start of a take; a running one can still be stopped.
        if (held && !t.isRecording) return;
        if (!live && !t.isRecording) {
            refused = true;
            return;
        }
        const int64_t length = t.tapeLength;
        t.isRecording = !t.isRecording;
        if (t.isRecording) {
            t.isPlaying = true;
            if (autoLoop && !t.loopActive && !t.autoLoopArmed) {
                // The end of the take is not known yet, so the loop provisionally reaches to the
                // tape's end. A take started at frame 2000 and stopped at 6000 ends up as the loop
                // 2000 to 6000.
                t.loopIn = clampToTape(t.headPos, length);
                t.loopOut = length;
                t.autoLoopArmed = true;
            }
        } else if (autoLoop && t.autoLoopArmed) {
            const int64_t end = std::clamp<int64_t>(t.headPos, 0, length);
            // When the head is not past the loop's start, for example after playing in reverse, no
            // loop is switched on, but the arming still ends.
            if (t.loopIn < end) {
                t.loopOut = end;
                t.loopActive = true;
            }
            t.autoLoopArmed = false;
        }
    });
    // Reported after the lock section, so neither the printing nor the callback runs while the
    // transport is locked.
    if (!refused) return;
    std::printf("Record: take refused, the inputs are not live yet\n");
    std::fflush(stdout);
    if (onTakeRefused) onTakeRefused();
}

void Actions::rewind() {
    command([](TransportState& t) {
        // With an active loop the first call goes to the loop's start; a second call from there
        // goes to frame 0.
        t.headPos = t.loopActive && t.headPos != t.loopIn ? t.loopIn : 0;
        t.startSeekFade();
    });
}

void Actions::revToggle() {
    command([](TransportState& t) { t.tapeDir = reversed(t.tapeDir); });
}

void Actions::speedHalf() {
    command([](TransportState& t) {
        t.tapeSpeed = t.tapeSpeed == TapeSpeed::half ? TapeSpeed::normal : TapeSpeed::half;
        t.halfSpeedCounter = false;
    });
}

void Actions::speedDouble() {
    command([](TransportState& t) {
        t.tapeSpeed = t.tapeSpeed == TapeSpeed::doubled ? TapeSpeed::normal : TapeSpeed::doubled;
    });
}

// Steps from normal to half, from half to double, and from double back to normal.
void Actions::speedCycle() {
    command([](TransportState& t) {
        switch (t.tapeSpeed) {
        case TapeSpeed::normal:
            t.tapeSpeed = TapeSpeed::half;
            t.halfSpeedCounter = false;
            break;
        case TapeSpeed::half:
            t.tapeSpeed = TapeSpeed::doubled;
            break;
        default:
            t.tapeSpeed = TapeSpeed::normal;
            break;
        }
    });
}

void Actions::toggleOverwrite() {
    command([](TransportState& t) { t.overwriteMode = !t.overwriteMode; });
}

void Actions::toggleInputMute() {
    command([](TransportState& t) { t.inputMuted = !t.inputMuted; });
}

// The tape object stays in its slot and only its content goes. Disarming the automatic loop keeps
// a take that is still running from closing a loop when it stops.
void Actions::clear() {
    if (tapesHeld()) return;
    command([this](TransportState& t) {
        const int64_t slot = activeSlot(t);
        const auto tape = tapeSlots_.tape(slot);
        if (!tape) return;
        tape->clear();
        silenceReference(t, slot);
        t.autoLoopArmed = false;
    });
}

// Back to one silent track. Track 1 keeps its tape, volume, pan and cells; the
// cell offsets, divisions, speed, direction, levels and effects stay as they are.
void Actions::clearAll() {
    if (tapesHeld()) return;
    // The removed tapes are released here after the lock, not inside it.
    std::array<std::shared_ptr<TapeBuffer>, TapeSlots::kSlotCount> removed;
    command([&](TransportState& t) {
        // Silence first: the render may still read a removed tape in the
        // buffer in progress.
        for (int64_t track = 0; track < t.trackCount; ++track) {
            for (int64_t side = 0; side < kSides; ++side) {
                const int64_t slot = slotIndex(side, track);
                if (auto tape = tapeSlots_.tape(slot)) tape->clear();
                silenceReference(t, slot);
            }
        }
        for (int64_t track = 1; track < t.trackCount; ++track) {
            for (int64_t side = 0; side < kSides; ++side) {
                const int64_t slot = slotIndex(side, track);
                removed[slot] = tapeSlots_.tape(slot);
                tapeSlots_.install(slot, nullptr);
            }
            t.trackMuted.store(track, false);
            t.trackSide.store(track, 0);
            t.trackVols.store(track, 1.0f);
            t.trackPans.store(track, 0.0f);
            resetCellSources(t, track);
        }
        // Only now, because both loops above need the old count to reach every track.
        t.trackCount = 1;
        t.activeTrack = 0;
        t.trackSide.store(0, 0);
        t.trackMuted.store(0, false);

        t.loopIn = 0;
        t.loopOut = t.tapeLength;
        t.loopActive = false;
        t.autoLoopArmed = false;
        t.headPos = 0;
        t.isPlaying = false;
        t.isRecording = false;
    });
}

// While recording without a loop, turning the loop on first grows it to the
// head in the direction of play.
void Actions::loopToggle() {
    // For example, a forward take with loop points 0 and 400 and the head at 900 switches the loop
    // on as 0 to 900. In reverse, a head before the loop's start pulls that start back to the
    // head. A negative loopOut means that no end is set, and then nothing changes.
    command([](TransportState& t) {
        if (t.loopOut < 0) return;
        if (!t.loopActive && t.isRecording) {
            const int64_t head = std::min(t.headPos, t.tapeLength);
            const int64_t end = std::max<int64_t>(head, 0);
            if (t.tapeDir == TapeDirection::forward && head > t.loopOut && t.loopIn < end)
                t.loopOut = end;
            if (t.tapeDir == TapeDirection::reverse && end < t.loopOut && end < t.loopIn)
                t.loopIn = end;
        }
        t.loopActive = !t.loopActive;
    });
}

void Actions::multiplyDivisions() {
    command([](TransportState& t) {
        // Doubling stops at the limit: 96 becomes 128, not 192.
        t.loopDivisions = std::min(2 * t.loopDivisions, kMaxLoopDivisions);
    });
}

void Actions::divideDivisions() {
    // Integer halving turns 5 into 2; 1 would become 0 and is held at 1, since triggerSection()
    // divides by this number.
    command([](TransportState& t) { t.loopDivisions = std::max<int64_t>(t.loopDivisions / 2, 1); });
}

void Actions::loopSetIn(std::optional<int64_t> frame) {
    command([frame](TransportState& t) {
        t.loopIn = clampToTape(frame.value_or(t.headPos), t.tapeLength);
        // A start at or past the end leaves no valid region. With a tape of 1000 frames and an end
        // at 500, a start at 800 moves the end to 1000 and switches the loop off.
        if (t.loopOut >= 0 && t.loopIn >= t.loopOut) {
            t.loopOut = t.tapeLength;
            t.loopActive = false;
        }
    });
}

// Setting an end also switches the loop on. An end at or before the loop's start is ignored, and
// one past the tape is cut to its length.
void Actions::loopSetOut(std::optional<int64_t> frame) {
    command([frame](TransportState& t) {
        const int64_t end = frame.value_or(t.headPos);
        if (t.loopIn >= end) return;
        t.loopOut = std::min(end, t.tapeLength);
        t.loopActive = true;
    });
}

void Actions::seek(int64_t frame) {
    command([frame](TransportState& t) {
        t.headPos = clampToTape(frame, t.tapeLength);
        t.startSeekFade();
    });
}

// Wraps around the tape both ways. The delta is reduced first, so that any
// delta is safe from overflow.
void Actions::scrubCursor(int64_t delta) {
    command([delta](TransportState& t) {
        const int64_t length = t.tapeLength;
        if (length < 1) return;
        // The remainder keeps the sign of its dividend, hence the added length and the second
        // reduction. With 100 frames, the head at 10 and a delta of -250, the steps give -50, -40
        // and finally 60.
        t.headPos = ((t.headPos + delta % length) % length + length) % length;
    });
}

void Actions::setPlayVol(float volume) {
    // std::clamp would let a NaN through, because every comparison with it is false.
    if (std::isnan(volume)) return;
    command([volume](TransportState& t) { t.playVol = std::clamp(volume, 0.0f, 2.0f); });
}

void Actions::setInputVol(float volume) {
    if (std::isnan(volume)) return;
    command([volume](TransportState& t) { t.inputVol = std::clamp(volume, 0.0f, 2.0f); });
}

void Actions::setInputPan(float pan) {
    if (std::isnan(pan)) return;
    command([pan](TransportState& t) { t.inputPan = std::clamp(pan, -1.0f, 1.0f); });
}

// Jumps to a section of the active loop. Hold mode plays it forward once while
// the trigger is held; persistent mode remembers where the first of a series
// of triggers jumped away from; normal mode continues playing from the section,
// or, when stopped, plays it once.
void Actions::triggerSection(int64_t index) {
    command([index](TransportState& t) {
        if (!t.loopActive || t.loopIn >= t.loopOut) return;
        const int64_t divisions = t.loopDivisions;
        if (divisions < 1) return;
        // Division rounds down: a loop from 1000 to 2003 in 4 divisions has sections of 250
        // frames, starting at 1000, 1250, 1500 and 1750. The last one runs on to 2003, so the
        // remainder is not lost. A loop with fewer frames than divisions has no usable section and
        // is refused.
        const int64_t sectionLength = (t.loopOut - t.loopIn) / divisions;
        if (sectionLength < 1 || index < 0 || index >= divisions) return;

        const int64_t start = t.loopIn + index * sectionLength;
        const int64_t end =
            index == divisions - 1 ? t.loopOut : std::min(start + sectionLength, t.loopOut);
        auto jump = [&] {
            // The check at the top ensures that loopIn is below loopOut, so the bounds of this
            // clamp are in order.
            t.headPos = std::clamp(start, t.loopIn, t.loopOut - 1);
            t.startSeekFade();
        };
        auto playOnce = [&] {
            t.tapeDir = TapeDirection::forward;
            t.oneShotEnd = end;
            t.isPlaying = true;
            t.isRecording = false;
        };
        const bool persistent = t.midiTriggerMode == MIDITriggerMode::persistent;
        const bool hold = t.midiTriggerMode == MIDITriggerMode::hold;
        // Only while playing; a persistent trigger on a stopped transport falls through and plays
        // its section once. Direction and recording stay as they are here.
        if (persistent && t.isPlaying) {
            // Further triggers of the series find the flag set and leave the first position in
            // place.
            if (!t.phantomActive) {
                t.phantomHead = t.headPos;
                t.phantomActive = true;
            }
            jump();
            t.oneShotEnd = end;
            return;
        }
        jump();
        t.phantomActive = false;
        // In hold mode every trigger restarts its section as a one-shot, even during playback.
        // Otherwise a playing transport loses any pending end and plays on.
        if (hold || !t.isPlaying)
            playOnce();
        else
            t.oneShotEnd = -1;
    });
}

// Only hold mode reacts, so the release of a trigger in the other modes leaves playback running.
void Actions::releaseSection() {
    command([](TransportState& t) {
        if (t.midiTriggerMode != MIDITriggerMode::hold || !t.isPlaying) return;
        t.isPlaying = false;
        t.isRecording = false;
        t.phantomActive = false;
        t.oneShotEnd = -1;
        t.startSeekFade();
    });
}

// Leaving persistent mode also forgets the remembered head position. The setting is stored only if
// the command ran, so a refused change does not reach the file.
void Actions::setMidiTriggerMode(int64_t mode) {
    const MIDITriggerMode clamped = midiTriggerModeFromRaw(mode);
    if (!command([clamped](TransportState& t) {
            t.midiTriggerMode = clamped;
            if (clamped != MIDITriggerMode::persistent) t.phantomActive = false;
        }))
        return;
    storeSetting(&KorvalinConfig::midiTriggerMode, std::to_underlying(clamped));
}

void Actions::setAutoLoopOnFirstRecord(bool enabled) {
    if (!command([&](TransportState& t) {
            autoLoopOnFirstRecord = enabled;
            // Without this, a take already armed would stay marked after the option is off.
            if (!enabled) t.autoLoopArmed = false;
        }))
        return;
    storeSetting(&KorvalinConfig::autoLoopOnFirstRecord, enabled);
}

void Actions::toggleLinearInterp() {
    toggleStoredSetting(&TransportState::linearInterp, &KorvalinConfig::linearInterp);
}

void Actions::toggleCleanStack() {
    toggleStoredSetting(&TransportState::cleanStack, &KorvalinConfig::cleanStack);
}

void Actions::toggleBusInput() {
    toggleStoredSetting(&TransportState::busInputEnabled, &KorvalinConfig::busInputEnabled);
}

template <class T> void Actions::storeSetting(T KorvalinConfig::*setting, T value) const {
    auto config = KorvalinConfig::load(configFolder_);
    config.*setting = value;
    config.save(configFolder_);
}

// The flipped value is carried out of the lock section and stored afterwards, so the file work
// does not keep the transport locked. A refused command stores nothing.
void Actions::toggleStoredSetting(bool TransportState::*flag, bool KorvalinConfig::*setting) {
    bool value = false;
    if (!command([&](TransportState& t) { value = t.*flag = !(t.*flag); })) return;
    storeSetting(setting, value);
}

// Takes the lock directly instead of going through command(), which would refuse during a session
// operation. The returned pointer shares ownership, so the tape outlives its removal from the slot
// for as long as the caller keeps it.
std::shared_ptr<TapeBuffer> Actions::activeTape() {
    MainQueue::assertMainThread();
    int64_t slot;
    {
        std::lock_guard lock(transport_);
        slot = activeSlot(transport_);
    }
    return tapeSlots_.tape(slot);
}

} // namespace kr
