#pragma once

#include "Audio/FXState.h"
#include "Audio/TapeSlots.h"
#include "Audio/TrackArray.h"
#include "Audio/TrackMergeAnimation.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace kr {

// Everything the main thread and the render share: the play head, flags, loop,
// mixer and effect settings, meters, and the per-track arrays for 256 tracks.
//
// Every field is guarded by the transport lock (lock/unlock/try_lock, so
// std::lock_guard and std::unique_lock work on the transport itself). Other
// threads hold it only to copy or set values. The render never waits for it
// while it has a snapshot from an earlier buffer: it takes a snapshot with
// try_lock and writes its results back with try_lock.
//
// The per-track arrays are the exception: their elements are relaxed atomics
// (TrackArray), read and written by the render through the snapshot's views
// without the lock. Array contents change under the lock on every other thread.
class TransportState {
public:
    static constexpr int64_t kTrackCapacity = TapeSlots::kSlotCapacity;
    static constexpr int64_t kCellsPerTrack = 128;

    // The render's per-buffer copy. The array fields are views: during a
    // buffer the render sees the live per-track values.
    struct Snapshot {
        int64_t headPos;
        bool isPlaying;
        bool isRecording;
        int64_t tapeDir;
        int64_t tapeSpeed;
        bool halfSpeedCounter;
        int64_t loopIn;
        int64_t loopOut;
        bool loopActive;
        int64_t loopDivisions;
        int64_t oneShotEnd;
        int64_t seekFade;
        bool overwriteMode;
        int64_t midiTriggerMode;
        int64_t phantomHead;
        bool phantomActive;
        float playVol;
        float monVol;
        float inputVol;
        float inputPan;
        bool inputMuted;
        int64_t inputChannel;
        bool wasCleared;
        bool linearInterp;
        bool cleanStack;
        bool busInputEnabled;
        FXState fx;
        int64_t tapeLength;
        int64_t sideCount;
        int64_t slotCapacity;
        int64_t trackCount;
        int64_t activeTrack;
        TrackArrayRef<float> trackVols;
        TrackArrayRef<float> trackPans;
        TrackArrayRef<float> trackPeakL;
        TrackArrayRef<float> trackPeakR;
        TrackArrayRef<int64_t> trackSide;
        TrackArrayRef<int64_t> cellRefSource;
        TrackArrayRef<int64_t> cellRefOffset;
        TrackArrayRef<bool> trackMuted;
        TrackArrayRef<bool> trackRefOn;
        TrackArrayRef<int64_t> trackRefStart;
        TrackArrayRef<int64_t> trackRefLen;
        float peakInL;
        float peakInR;
        float peakOutL;
        float peakOutR;
        float busPeak;
    };

    TransportState(int64_t tapeLength, double sampleRate);
    TransportState(const TransportState&) = delete;
    TransportState& operator=(const TransportState&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

    // The caller holds the lock.
    Snapshot snapshot() const;

    // Reads sessionOperation in a lock section of its own.
    bool sessionOperationRunning() {
        std::lock_guard guard(*this);
        return sessionOperation;
    }

    // Transport (frames; tapeDir +1 forward, −1 reverse; tapeSpeed 0 normal,
    // 1 half, 2 double).
    int64_t headPos = 0;
    bool isPlaying = false;
    std::optional<TrackMergeAnimation> trackMerge;
    // A merge, restore or device swap holds the whole transport; commands do nothing.
    bool sessionOperation = false;
    bool isRecording = false;
    int64_t tapeDir = 1;
    int64_t tapeSpeed = 0;
    bool halfSpeedCounter = false;

    // Loop (loopOut exclusive) and its cells.
    int64_t loopIn = 0;
    int64_t loopOut;
    bool loopActive = false;
    int64_t loopDivisions = 4;
    int64_t sideCount = 2;

    // Per track; index = track.
    TrackArray<int64_t> trackSide{kTrackCapacity, 0};
    // Per track and cell; index = track × kCellsPerTrack + cell. A source of −1
    // plays the track's current side.
    TrackArray<int64_t> cellRefSource{kTrackCapacity * kCellsPerTrack, -1};
    TrackArray<int64_t> cellRefOffset{kTrackCapacity * kCellsPerTrack, 0};
    TrackArray<bool> trackMuted{kTrackCapacity, false};
    // Reference windows per side; index = side × slotCapacity + track.
    TrackArray<bool> trackRefOn{2 * kTrackCapacity, false};
    TrackArray<int64_t> trackRefStart{2 * kTrackCapacity, 0};
    TrackArray<int64_t> trackRefLen{2 * kTrackCapacity, 0};

    // −1: no triggered section is running.
    int64_t oneShotEnd = -1;
    int64_t seekFade = 0;
    bool overwriteMode = false;
    // 0 normal, 1 hold (gate), 2 persistent (return).
    int64_t midiTriggerMode = 0;
    int64_t phantomHead = 0;
    bool phantomActive = false;
    bool autoLoopArmed = false;

    // Mixer and input. inputChannel: 0 stereo, 1 left to both, 2 right to
    // both, 3 mono sum.
    float playVol = 1.0f;
    float monVol = 1.0f;
    float inputVol = 1.0f;
    float inputPan = 0.0f;
    bool inputMuted = false;
    int64_t inputChannel = 0;
    bool wasCleared = false;
    bool linearInterp = false;
    bool cleanStack = false;
    bool busInputEnabled = true;
    FXState fx;

    int64_t trackCount = 1;
    int64_t activeTrack = 0;
    TrackArray<float> trackVols{kTrackCapacity, 1.0f};
    TrackArray<float> trackPans{kTrackCapacity, 0.0f};
    TrackArray<float> trackPeakL{kTrackCapacity, 0.0f};
    TrackArray<float> trackPeakR{kTrackCapacity, 0.0f};
    int64_t slotCapacity = kTrackCapacity;

    // Meters (linear peaks).
    float peakInL = 0;
    float peakInR = 0;
    float peakOutL = 0;
    float peakOutR = 0;
    float busPeak = 0;

    // Fixed for the life of the engine.
    const int64_t tapeLength;
    const double sampleRate;

private:
    std::mutex mutex_;
};

} // namespace kr
