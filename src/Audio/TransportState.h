#pragma once

#include "Audio/CellArray.h"
#include "Audio/TapeSlots.h"
#include "Audio/TrackArray.h"
#include "Audio/TrackMergeAnimation.h"
#include "Audio/TransportValues.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace kr {

// Everything the main thread and the render share: the play head, flags, loop,
// mixer and effect settings, meters, and the per-track arrays for 256 tracks.
//
// Every field is guarded by the transport lock (lock/unlock/try_lock, so
// std::lock_guard and std::unique_lock work on the transport itself). Other
// threads hold it only to copy or set values. The render never waits for it
// while it has a snapshot from an earlier buffer: it takes a snapshot with
// try_lock and writes its results back with try_lock, through renderLock().
//
// The per-track arrays are the exception: their elements are relaxed atomics
// (TrackArray), read and written by the render through the snapshot's views
// without the lock. Array contents change under the lock on every other thread.
class TransportState : public TransportValues {
public:
    static constexpr int64_t kTrackCapacity = TapeSlots::kSlotCapacity;
    static constexpr int64_t kCellsPerTrack = CellArrayRef<int64_t>::kCellsPerTrack;

    // The render's per-buffer copy. The array fields are views: during a
    // buffer the render sees the live per-track values.
    struct Snapshot : TransportValues {
        int64_t tapeLength;
        TrackArrayRef<float> trackVols;
        TrackArrayRef<float> trackPans;
        TrackArrayRef<float> trackPeakL;
        TrackArrayRef<float> trackPeakR;
        TrackArrayRef<int64_t> trackSide;
        CellArrayRef<int64_t> cellRefSource;
        CellArrayRef<int64_t> cellRefOffset;
        TrackArrayRef<bool> trackMuted;
        TrackArrayRef<bool> trackRefOn;
        TrackArrayRef<int64_t> trackRefStart;
        TrackArrayRef<int64_t> trackRefLen;
    };

    TransportState(int64_t tapeLength, double sampleRate);
    TransportState(const TransportState&) = delete;
    TransportState& operator=(const TransportState&) = delete;

    // Every lock section but the render's is a command: on unlock, each
    // written-back field it changed gets a new revision, so that the render
    // keeps the command's value over its own.
    void lock() {
        mutex_.lock();
        lockedValues_ = *this;
    }
    void unlock() {
        reviseChanged();
        mutex_.unlock();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        lockedValues_ = *this;
        return true;
    }

    // The render's side of the same lock: its write-back is no command.
    class RenderLock {
    public:
        explicit RenderLock(std::mutex& mutex) : mutex_(mutex) {}
        void lock() { mutex_.lock(); }
        void unlock() { mutex_.unlock(); }
        bool try_lock() { return mutex_.try_lock(); }

    private:
        std::mutex& mutex_;
    };
    RenderLock renderLock() { return RenderLock(mutex_); }

    // The caller holds the lock.
    Snapshot snapshot() const;

    // A command's jump of the head: the output fades in, and every field of
    // the head is the command's, even one it set to the value it had.
    void startSeekFade();
    // A command's reset of the automatic gain to unity, even when the
    // transport still holds unity from before the render lowered it.
    void resetOutputGain();

    // Reads sessionOperation in a lock section of its own.
    bool sessionOperationRunning() {
        std::lock_guard guard(*this);
        return sessionOperation;
    }

    // Values beyond the record's that commands and the session operations use.
    std::optional<TrackMergeAnimation> trackMerge;
    // A merge, restore or device swap holds the whole transport; commands do nothing.
    bool sessionOperation = false;
    bool autoLoopArmed = false;

    // Per track; index = track.
    TrackArray<int64_t> trackSide{kTrackCapacity, 0};
    // Per track and cell. A source of −1 plays the track's current side.
    CellArray<int64_t> cellRefSource{-1};
    CellArray<int64_t> cellRefOffset{0};
    TrackArray<bool> trackMuted{kTrackCapacity, false};
    // Reference windows per side; index = side × slotCapacity + track.
    TrackArray<bool> trackRefOn{2 * kTrackCapacity, false};
    TrackArray<int64_t> trackRefStart{2 * kTrackCapacity, 0};
    TrackArray<int64_t> trackRefLen{2 * kTrackCapacity, 0};
    TrackArray<float> trackVols{kTrackCapacity, 1.0f};
    TrackArray<float> trackPans{kTrackCapacity, 0.0f};
    TrackArray<float> trackPeakL{kTrackCapacity, 0.0f};
    TrackArray<float> trackPeakR{kTrackCapacity, 0.0f};

    // Per written-back field (forEachWrittenField's order), the number of
    // commands that set it; the render compares these, never the values.
    std::array<uint64_t, kWrittenFieldCount> writtenRevisions{};

    // Frames of output fade-in after a jump of the head.
    static constexpr int64_t kSeekFadeFrames = 64;

    // Fixed for the life of the engine.
    const int64_t tapeLength;
    const double sampleRate;

private:
    void reviseChanged();

    std::mutex mutex_;
    // The values when the present lock section began.
    TransportValues lockedValues_;
};

} // namespace kr
