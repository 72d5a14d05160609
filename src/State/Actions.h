#pragma once

#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"
#include "Platform/SerialQueue.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kr {

class AudioEngine;
struct KorvalinConfig;

// The command controller: every control of the program (key chords, pads,
// OSC, MIDI, the views, the library) changes the looper through one of these
// methods. A command changes the transport or the tape-slot table under the
// transport lock and returns; the render picks the change up at its next
// buffer. Nothing waits for audio. Main thread only.
//
// While a session operation (a track merge, a snapshot save or restore, a
// device switch) holds the transport, every command returns at once without
// any effect.
class Actions final {
public:
    // slotCapacity is the slot table's stride, TapeSlots::kSlotCapacity.
    Actions(TransportState& transport, TapeSlots& tapeSlots, int64_t slotCapacity);
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;

    // The engine, set by the application right after construction; it owns the
    // engine and outlives the controller's use of it. May be null.
    AudioEngine* audioEngine = nullptr;
    // The first recording on an empty loop becomes the loop. The application
    // sets it from the configuration; setAutoLoopOnFirstRecord() also stores it.
    bool autoLoopOnFirstRecord = true;

    // Transport.
    void playStop();
    void recToggle();
    void rewind();
    void revToggle();
    void speedHalf();
    void speedDouble();
    void speedCycle();
    void toggleOverwrite();
    void toggleInputMute();

    // Erasing.
    void clear();
    void clearAll();

    // Loop and positioning; a loop point without a frame is set at the play head.
    void loopToggle();
    void multiplyDivisions();
    void divideDivisions();
    void loopSetIn(std::optional<int64_t> frame = std::nullopt);
    void loopSetOut(std::optional<int64_t> frame = std::nullopt);
    void seek(int64_t frame);
    void scrubCursor(int64_t delta);

    // Levels: volumes 0...2, pan −1...1. A NaN level is ignored.
    void setPlayVol(float volume);
    void setInputVol(float volume);
    void setInputPan(float pan);

    // Sections of the active loop, from 0.
    void triggerSection(int64_t index);
    void releaseSection();

    // Settings that are also stored in the configuration.
    void setMidiTriggerMode(int64_t mode);
    void setAutoLoopOnFirstRecord(bool enabled);
    void toggleLinearInterp();
    void toggleCleanStack();
    void toggleBusInput();

    // The active track's tape on its current side; null when it has none.
    // Answers even while a session operation runs.
    std::shared_ptr<TapeBuffer> activeTape();

    SerialQueue& mergeQueue() { return mergeQueue_; }

    // What the controller drives, for the session stores that save and load
    // it while a session operation holds the transport.
    TransportState& transport() { return transport_; }
    TapeSlots& tapeSlots() { return tapeSlots_; }
    int64_t slotCapacity() const { return slotCapacity_; }

private:
    // The frame of every command: unless a session operation holds the
    // transport, change(transport) runs in one lock section. The flag is read
    // in a lock section of its own. Returns whether the change ran. Work that
    // allocates or touches files belongs before or after, never in `change`.
    template <class Change> bool command(Change&& change);
    bool sessionOperationRunning();

    // Slot table entry of a track's side.
    int64_t slotIndex(int64_t side, int64_t track) const { return side * slotCapacity_ + track; }

    // Flips a transport flag and stores its new value in the configuration.
    void toggleStoredSetting(bool TransportState::*flag, bool KorvalinConfig::*setting);

    TransportState& transport_;
    TapeSlots& tapeSlots_;
    int64_t slotCapacity_;
    // Last, so that its thread stops before the fields its work uses go away.
    SerialQueue mergeQueue_;
};

template <class Change> bool Actions::command(Change&& change) {
    if (sessionOperationRunning()) return false;
    std::lock_guard lock(transport_);
    std::forward<Change>(change)(transport_);
    return true;
}

} // namespace kr
