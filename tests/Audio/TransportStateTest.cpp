/*
 * Checks the state that the user-facing side and the audio render share. The main thread changes
 * plain fields under the transport's lock. The render tries that lock, takes a Snapshot when it
 * gets it, and otherwise goes on with its last one. A snapshot copies plain values but refers to
 * the transport's own per-track and per-cell arrays, so volumes and meters pass through it in both
 * directions. Further tests cover the defaults, the two-index access to cell arrays and the
 * reading of stored mode numbers.
 */
#include "Audio/TransportState.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace kr {
namespace {

TEST(TransportState, StartsWithTheDefaults) {
    TransportState t(2'880'000, 48000);
    EXPECT_EQ(t.tapeLength, 2'880'000);
    EXPECT_EQ(t.sampleRate, 48000);
    EXPECT_EQ(t.loopIn, 0);
    EXPECT_EQ(t.loopOut, 2'880'000);
    EXPECT_EQ(t.loopDivisions, 4);
    EXPECT_EQ(t.oneShotEnd, -1);
    EXPECT_EQ(t.tapeDir, TapeDirection::forward);
    EXPECT_EQ(t.trackCount, 1);
    EXPECT_EQ(t.sideCount, 2);
    EXPECT_EQ(t.slotCapacity, 256);
    EXPECT_TRUE(t.busInputEnabled);
    EXPECT_FALSE(t.isPlaying || t.isRecording || t.sessionOperation || t.autoLoopArmed);
    EXPECT_FALSE(t.trackMerge);
    EXPECT_EQ(t.playVol, 1.0f);
    EXPECT_EQ(t.monVol, 1.0f);
    EXPECT_EQ(t.inputVol, 1.0f);
    EXPECT_EQ(t.fx.outputGain, 1.0f);
    EXPECT_EQ(t.fx.inputFX, RuntimeFXChainState{});
    EXPECT_EQ(t.fx.outputFX.summary(), "none");
    EXPECT_FALSE(t.fx.writeFX.autoAttenuate);
    // Comparing addresses shows that chain() hands out the member itself, so an edit made through
    // it reaches the transport and not a copy.
    EXPECT_EQ(&t.fx.chain(RuntimeFXPlacement::inputRouting), &t.fx.inputFX);
    EXPECT_EQ(&t.fx.chain(RuntimeFXPlacement::trackOutput), &t.fx.outputFX);
    for (WriteFXKind kind : kAllWriteFXKinds)
        EXPECT_FALSE(t.fx.writeFX.stage(kind).enabled);

    struct Sized {
        int64_t size;
        int64_t expected;
    };
    // Arrays with 256 entries hold one value per track. The three window arrays have 512, one per
    // track on each of the two sides.
    for (auto [size, expected] :
         {Sized{t.trackSide.size(), 256}, Sized{t.trackMuted.size(), 256},
          Sized{t.trackVols.size(), 256}, Sized{t.trackPans.size(), 256},
          Sized{t.trackPeakL.size(), 256}, Sized{t.trackPeakR.size(), 256},
          Sized{t.trackRefOn.size(), 512}, Sized{t.trackRefStart.size(), 512},
          Sized{t.trackRefLen.size(), 512}}) {
        EXPECT_EQ(size, expected);
    }
    // The 256 x 128 cells are checked with ASSERT, which ends the test at the first wrong entry
    // instead of printing up to 32,768 failures.
    for (int64_t track = 0; track < 256; ++track) {
        for (int64_t cell = 0; cell < 128; ++cell) {
            ASSERT_EQ(t.cellRefSource.load(track, cell), -1);
            ASSERT_EQ(t.cellRefOffset.load(track, cell), 0);
        }
    }
    for (int64_t i = 0; i < 256; ++i) {
        ASSERT_EQ(t.trackVols.load(i), 1.0f);
        ASSERT_EQ(t.trackPans.load(i), 0.0f);
        ASSERT_EQ(t.trackSide.load(i), 0);
        ASSERT_FALSE(t.trackMuted.load(i));
    }
    for (int64_t i = 0; i < 512; ++i) {
        ASSERT_FALSE(t.trackRefOn.load(i));
        ASSERT_EQ(t.trackRefLen.load(i), 0);
    }
}

TEST(TransportState, SnapshotCopiesValuesAndSharesTheArrays) {
    TransportState t(1000, 44100);
    t.headPos = 12;
    t.loopActive = true;
    t.inputPan = -0.5f;
    // The stage counts from 0, so stage 2 appears as III in the summary.
    t.fx.outputFX.slot0 = FXSlot{.effect = FXSlotEffect::delay, .stage = 2};
    t.fx.writeFX.smear.enabled = true;
    t.busPeak = 0.3f;

    const auto snap = t.snapshot();
    EXPECT_EQ(snap.headPos, 12);
    EXPECT_TRUE(snap.loopActive);
    EXPECT_EQ(snap.inputPan, -0.5f);
    EXPECT_EQ(snap.tapeLength, 1000);
    EXPECT_EQ(snap.slotCapacity, 256);
    EXPECT_EQ(snap.busPeak, 0.3f);
    EXPECT_EQ(snap.fx.outputFX.summary(), "Delay III");
    EXPECT_TRUE(snap.fx.writeFX.smear.enabled);

    // Plain values are copies...
    t.headPos = 99;
    // Effect chains belong to the copied values: switching the slot off here must not change the
    // summary the snapshot gives.
    t.fx.outputFX.slot0.effect = FXSlotEffect::off;
    EXPECT_EQ(snap.headPos, 12);
    EXPECT_EQ(snap.fx.outputFX.summary(), "Delay III");

    // ...the arrays are the transport's own.
    EXPECT_TRUE(snap.trackVols == t.trackVols.ref());
    EXPECT_TRUE(snap.cellRefSource == t.cellRefSource.ref());
    EXPECT_FALSE(snap.trackPeakL == t.trackPeakR.ref());
    t.trackVols.store(3, 0.25f);
    t.cellRefSource.store(5, 7, 1);
    EXPECT_EQ(snap.trackVols.load(3), 0.25f);
    EXPECT_EQ(snap.cellRefSource.load(5, 7), 1);
    // The snapshot is const, but that does not extend to the array entries. The render relies on
    // this to report its meters.
    snap.trackPeakR.store(0, 0.75f);
    EXPECT_EQ(t.trackPeakR.load(0), 0.75f);
}

// Whether an entry can be reached by one integer, whose meaning would hang on
// the layout: through the array's own accessors, a subscript, or the array
// seen as a plain per-track one.
template <class Cells> constexpr bool takesBareIndex = requires(Cells& cells, int64_t i) {
    // Each form has its own requires expression, so a single usable one makes the result true.
    // Because the type is a template parameter, a form that does not compile counts as false
    // instead of stopping the build.
    cells.load(i);
}
|| requires(Cells& cells, int64_t i) {
    cells.store(i, int64_t{0});
}
|| requires(Cells& cells, int64_t i) {
    cells[i];
}
|| requires(Cells& cells, int64_t i) {
    cells.address(i);
}
|| std::is_convertible_v<Cells&, const TrackArrayRef<int64_t>&>;

// Detects a public static helper that would turn track and cell into one integer and so expose the
// layout to callers.
template <class Transport> constexpr bool hasCellIndex = requires(int64_t i) {
    Transport::cellIndex(i, i);
};

// The positive counterpart: if load and store were renamed, the negative checks below would still
// hold without proving anything, but this one would fail.
static_assert(requires(const CellArrayRef<int64_t>& cells) {
    cells.load(0, 0);
    cells.store(0, 0, 1);
});
static_assert(!takesBareIndex<CellArrayRef<int64_t>>);
static_assert(!takesBareIndex<CellArray<int64_t>>);
static_assert(!takesBareIndex<decltype(TransportState::cellRefSource)>);
static_assert(!takesBareIndex<decltype(TransportState::cellRefOffset)>);
static_assert(!takesBareIndex<decltype(TransportState::Snapshot::cellRefSource)>);
static_assert(!takesBareIndex<decltype(TransportState::Snapshot::cellRefOffset)>);
static_assert(!hasCellIndex<TransportState>);

// Tracks and cells at both ends of their ranges, written on the transport and
// read through the render's snapshot: each entry reads back alone and lies in
// its cell's run at its track's place, where the render's cache hint looks.
TEST(TransportState, CellArraysHoldOneEntryPerTrackAndCellInTheCellsRun) {
    constexpr int64_t kLastTrack = TransportState::kTrackCapacity - 1;
    constexpr int64_t kLastCell = TransportState::kCellsPerTrack - 1;
    struct Entry {
        int64_t track, cell, value;
    };
    // The four corners plus two entries next to a corner, so that swapped indices or a wrong
    // stride make entries collide. The values are non-zero, since the count below takes every
    // non-zero entry as written.
    const std::vector<Entry> entries = {{0, 0, 10},         {kLastTrack, 0, 11},
                                        {0, kLastCell, 12}, {kLastTrack, kLastCell, 13},
                                        {1, 0, 14},         {kLastTrack - 1, kLastCell - 1, 15}};
    TransportState t(1000, 48000);
    for (const Entry& e : entries)
        t.cellRefOffset.store(e.track, e.cell, e.value);

    const TransportState::Snapshot snap = t.snapshot();
    for (const Entry& e : entries) {
        SCOPED_TRACE(testing::Message() << "track " << e.track << " cell " << e.cell);
        EXPECT_EQ(snap.cellRefOffset.load(e.track, e.cell), e.value);
        // A run holds one cell's entries for all tracks side by side and is indexed by track.
        // Reading it directly pins the memory order, which load alone would not reveal.
        EXPECT_EQ(snap.cellRefOffset.cellRun(e.cell)[e.track], e.value);
    }
    // Exactly six non-zero entries in the whole array show that no store touched a second place.
    size_t written = 0;
    for (int64_t track = 0; track <= kLastTrack; ++track) {
        for (int64_t cell = 0; cell <= kLastCell; ++cell)
            written += snap.cellRefOffset.load(track, cell) != 0;
    }
    EXPECT_EQ(written, entries.size());
}

// Run under ThreadSanitizer: the render takes snapshots with try_lock and
// writes per-track meters without the lock while the main thread changes
// fields under it.
TEST(TransportState, RenderTriesTheLockAndKeepsItsCopyWhenBusy) {
    TransportState t(48000, 48000);
    {
        std::unique_lock held(t);
        // The attempt comes from another thread, because trying a std::mutex again from the thread
        // that already holds it is undefined.
        std::thread render([&] { EXPECT_FALSE(t.try_lock()); });
        render.join();
    }

    std::atomic<bool> done{false};
    std::thread render([&] {
        std::optional<TransportState::Snapshot> cached;
        int64_t lastHead = -1;
        while (!done) {
            // The lock lives until the end of this if statement, so it is free again before the
            // meters are written. On failure, cached keeps the snapshot of an earlier round.
            if (std::unique_lock lock(t, std::try_to_lock); lock) cached = t.snapshot();
            if (!cached) continue;
            // The head is raised from 1 to 2000 under the lock, so successive copies may repeat a
            // value but must not go back.
            EXPECT_GE(cached->headPos, lastHead);
            lastHead = cached->headPos;
            for (int64_t track = 0; track < 256; ++track) {
                // Both accesses run without the lock while the main thread stores volumes, so the
                // array entries themselves must be free of data races.
                cached->trackPeakL.store(track, cached->trackVols.load(track));
            }
        }
    });
    for (int i = 1; i <= 2000; ++i) {
        std::lock_guard lock(t);
        t.headPos = i;
        t.trackVols.store(i % 256, float(i));
        t.fx.inputFX.slot1.stage = i;
    }
    // Must be set before the join, since the render loop has no other way to end.
    done = true;
    render.join();
}

// Stored modes come from files a user may edit: out-of-range values land on a
// mode the looper knows, the way the stores always treated them.
TEST(TransportState, RawModesOutOfRangeLandOnAKnownMode) {
    // clang-format off
    const struct {
        int64_t raw;
        TapeSpeed speed;
        TapeDirection direction;
        MIDITriggerMode trigger;
        InputChannelMode channels;
    } cases[] = {
        {-5, TapeSpeed::normal,  TapeDirection::forward, MIDITriggerMode::normal,     InputChannelMode::stereo},
        {-1, TapeSpeed::normal,  TapeDirection::reverse, MIDITriggerMode::normal,     InputChannelMode::stereo},
        {0,  TapeSpeed::normal,  TapeDirection::forward, MIDITriggerMode::normal,     InputChannelMode::stereo},
        {1,  TapeSpeed::half,    TapeDirection::forward, MIDITriggerMode::hold,       InputChannelMode::leftToBoth},
        {2,  TapeSpeed::doubled, TapeDirection::forward, MIDITriggerMode::persistent, InputChannelMode::rightToBoth},
        {3,  TapeSpeed::doubled, TapeDirection::forward, MIDITriggerMode::persistent, InputChannelMode::monoSum},
        {9,  TapeSpeed::doubled, TapeDirection::forward, MIDITriggerMode::persistent, InputChannelMode::stereo},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(tapeSpeedFromRaw(c.raw), c.speed);
        EXPECT_EQ(tapeDirectionFromRaw(c.raw), c.direction);
        EXPECT_EQ(midiTriggerModeFromRaw(c.raw), c.trigger);
        EXPECT_EQ(inputChannelModeFromRaw(c.raw), c.channels);
    }
}

} // namespace
} // namespace kr
