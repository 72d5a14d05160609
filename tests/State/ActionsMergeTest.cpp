/*
 * Tests the merge of two neighbouring tracks, using a running engine and a main queue that the
 * test advances by hand. beginTrackMerge holds the transport and records the pair at once, the mix
 * follows after kTrackMergeDelay of queue time, and the hold ends while the queue is pumped. The
 * tests read track values from the shared TransportState and audio from the TapeSlots, and compare
 * both with what was set up beforehand. Refused merges and a call from a second thread go through
 * the same rig.
 */
#include "Platform/Queues/MainQueue.h"
#include "State/Actions.h"
#include "support/EngineRig.h"
#include "support/Eventually.h"
#include "support/LooperRig.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kr {
namespace {

using namespace std::chrono_literals;

// A moment inside the pause before a merge starts mixing.
constexpr auto kTrackMergeDelayBefore = 270ms;

using test::slot;

// A tape of the engine's length holding `value` in both channels of its first
// `recorded` frames.
std::shared_ptr<TapeBuffer> constantTape(const TransportState& t, float value, int64_t recorded) {
    auto tape = std::make_shared<TapeBuffer>(t.sampleRate, TapeBuffer::Frames{t.tapeLength});
    // The index counts samples, two to a frame, so 1000 recorded frames fill indices 0 to 1999.
    for (int64_t i = 0; i < 2 * recorded; ++i)
        tape->setSample(i, value);
    // The write end is counted in frames, unlike the loop above.
    tape->setWriteEnd(recorded);
    return tape;
}

// A running engine on virtual hardware whose main queue the test pumps, its
// controller, and four tracks that differ in everything a merge moves.
class MergeLooper {
public:
    MergeLooper() {
        MainQueue::install(&rig.queue);
        engine.start();
        TransportState& t = transport();
        // The levels are powers of two, so their sums compare exactly, and the lengths differ, so
        // each stretch of a mix shows which tracks took part.
        slots().install(slot(0, 1), constantTape(t, 0.25f, 1000));
        slots().install(slot(0, 2), constantTape(t, 0.5f, 2000));
        slots().install(slot(0, 3), constantTape(t, 0.125f, 500));
        slots().install(slot(1, 3), constantTape(t, -0.125f, 500));
        t.trackCount = 4;
        // Each value grows with the track index and so tells where it came from: index 3 gets
        // volume 0.4, pan -0.4, peak 0.04 and cell offset 40.
        for (int64_t track = 0; track < 4; ++track) {
            t.trackVols.store(track, 0.1f * static_cast<float>(track + 1));
            t.trackPans.store(track, -0.1f * static_cast<float>(track + 1));
            t.trackPeakL.store(track, 0.01f * static_cast<float>(track + 1));
            t.cellRefOffset.store(track, 5, 10 * (track + 1));
        }
        t.trackSide.store(3, 1);
        t.trackMuted.store(3, true);
        t.trackRefOn.store(slot(1, 3), true);
        t.trackRefLen.store(slot(1, 3), 300);
        t.cellRefSource.store(3, 5, 0);
        t.cellRefSource.store(1, 5, 1);
        actions.attach({.audioEngine = &engine});
    }
    // The destructor body runs before the members go, so the global main queue no longer points at
    // the rig's queue when the rig is destroyed.
    ~MergeLooper() { MainQueue::install(nullptr); }

    TransportState& transport() { return *engine.transport(); }
    TapeSlots& slots() { return engine.tapeSlots(); }

    bool sessionOperation() {
        // The mix runs in the background, so the flag is read under the transport's own lock.
        std::lock_guard lock(transport());
        return transport().sessionOperation;
    }

    // Pumps the main queue until the merge has released the transport.
    bool pumpUntilReleased() {
        return test::eventuallyOnMain(rig.queue, [&] { return !sessionOperation(); });
    }

    // Members are built from top to bottom: the rig has to exist before it builds the engine, and
    // the engine before the controller takes its transport and slots.
    test::EngineRig rig;
    AudioEngine& engine = rig.build();
    Actions actions{transport(), slots(), TapeSlots::kSlotCapacity};
};

TEST(ActionsMergeTest, FoldsTwoTracksIntoOneAndMovesTheRestUp) {
    struct Case {
        const char* name;
        int64_t active;
        bool below;
    };
    // Both rows name the same pair from opposite sides: index 1 merges with 2 below it, and index
    // 2 with 1 above it. Either way index 2 is the source and 1 the destination.
    for (const Case& c : {Case{"below track 2", 1, true}, Case{"track 3 above", 2, false}}) {
        SCOPED_TRACE(c.name);
        MergeLooper l;
        TransportState& t = l.transport();
        t.activeTrack = c.active;
        // Keeping the tape pointers lets the later checks tell a moved tape from a copied one.
        const auto formerTrack3A = l.slots().tape(slot(0, 3));
        const auto formerTrack3B = l.slots().tape(slot(1, 3));

        l.actions.beginTrackMerge(c.below);
        ASSERT_TRUE(l.sessionOperation());
        ASSERT_TRUE(t.trackMerge.has_value());
        EXPECT_EQ(t.trackMerge->source, 2);
        EXPECT_EQ(t.trackMerge->destination, 1);
        EXPECT_GT(t.trackMerge->started, 0.0);

        // The pause before the mix: commands, and a second merge, are refused.
        l.rig.queue.advance(kTrackMergeDelayBefore);
        l.actions.playStop();
        l.actions.addTrack();
        l.actions.beginTrackMerge(false);
        EXPECT_FALSE(t.isPlaying);
        EXPECT_EQ(t.trackCount, 4);
        // In the first row the active track is 1, so a second merge upwards would have named
        // source 1; the unchanged 2 shows that it was refused.
        EXPECT_EQ(t.trackMerge->source, 2);

        testing::internal::CaptureStdout();
        // The two advances add up to exactly kTrackMergeDelay, so the mix becomes due here and not
        // earlier.
        l.rig.queue.advance(Actions::kTrackMergeDelay - kTrackMergeDelayBefore);
        ASSERT_TRUE(l.pumpUntilReleased());
        EXPECT_NE(
            testing::internal::GetCapturedStdout().find("Track merge: background mix + drain "),
            std::string::npos);

        EXPECT_EQ(t.trackCount, 3);
        EXPECT_EQ(t.activeTrack, 1);
        EXPECT_EQ(t.seekFade, 64);
        EXPECT_FALSE(t.trackMerge.has_value());
        EXPECT_TRUE(l.engine.isRunning());

        // Track 2 holds the sum of both tracks' playback on its side; its cell
        // source makes the whole region count as played.
        const auto merged = l.slots().tape(slot(0, 1));
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(merged->writeEnd(), t.tapeLength);
        // Frame 999 is the last one where both tracks sound: 0.25 + 0.5 = 0.75, here in the right
        // channel. Frame 1999 has only the longer track's 0.5, and frame 2000 lies past both. The
        // track volumes 0.2 and 0.3 are not mixed in.
        EXPECT_EQ(merged->sample(2 * 999 + 1), 0.75f);
        EXPECT_EQ(merged->sample(2 * 1999), 0.5f);
        EXPECT_EQ(merged->sample(2 * 2000), 0.0f);
        EXPECT_FALSE(t.trackRefOn.load(slot(0, 1)));
        EXPECT_EQ(t.cellRefSource.load(1, 5), -1);
        EXPECT_EQ(t.cellRefOffset.load(1, 5), 0);
        // The destination keeps its own volume, 0.1 * 2, and does not take the source's 0.3.
        EXPECT_EQ(t.trackVols.load(1), 0.2f);

        // Track 3 is the former track 4, with its levels.
        EXPECT_EQ(l.slots().tape(slot(0, 2)), formerTrack3A);
        EXPECT_EQ(l.slots().tape(slot(1, 2)), formerTrack3B);
        EXPECT_EQ(t.trackSide.load(2), 1);
        EXPECT_TRUE(t.trackMuted.load(2));
        EXPECT_TRUE(t.trackRefOn.load(slot(1, 2)));
        EXPECT_EQ(t.trackRefLen.load(slot(1, 2)), 300);
        EXPECT_EQ(t.cellRefSource.load(2, 5), 0);
        EXPECT_EQ(t.cellRefOffset.load(2, 5), 40);
        EXPECT_EQ(t.trackVols.load(2), 0.4f);
        EXPECT_EQ(t.trackPans.load(2), -0.4f);
        EXPECT_EQ(t.trackPeakL.load(2), 0.04f);

        // The last index is empty.
        EXPECT_EQ(l.slots().tape(slot(0, 3)), nullptr);
        EXPECT_EQ(l.slots().tape(slot(1, 3)), nullptr);
        EXPECT_FALSE(t.trackRefOn.load(slot(1, 3)));
        EXPECT_EQ(t.trackSide.load(3), 0);
        EXPECT_FALSE(t.trackMuted.load(3));
        EXPECT_EQ(t.trackVols.load(3), 1.0f);
        EXPECT_EQ(t.trackPans.load(3), 0.0f);
        EXPECT_EQ(t.trackPeakL.load(3), 0.0f);
        EXPECT_EQ(t.cellRefSource.load(3, 5), -1);
        EXPECT_EQ(t.cellRefOffset.load(3, 5), 0);

        // Commands work again.
        l.actions.playStop();
        EXPECT_TRUE(t.isPlaying);
    }
}

TEST(ActionsMergeTest, NothingHappensWithoutANeighbourOrWhileTheTransportIsHeld) {
    struct Case {
        const char* name;
        int64_t active;
        bool below;
        bool sessionOperation;
        bool tapesHeld;
    };
    const Case cases[] = {
        {"below the last track", 3, true, false, false},
        {"above the first track", 0, false, false, false},
        {"during a session operation", 1, true, true, false},
        {"while the tapes are held", 1, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeLooper l;
        TransportState& t = l.transport();
        t.activeTrack = c.active;
        t.sessionOperation = c.sessionOperation;
        // The hold is a local of the loop body, so it lasts until the checks of this row are done.
        const TapeHold hold = c.tapesHeld ? l.actions.holdTapes() : TapeHold();

        l.actions.beginTrackMerge(c.below);
        l.rig.queue.advance(Actions::kTrackMergeDelay * 2);
        // Room for work that must not come: load can only shorten it, never
        // fail a merge that rightly does nothing.
        std::this_thread::sleep_for(20ms);
        l.rig.queue.runDue();

        // Compared with the row's own value, because the third row sets the flag itself and a
        // refused merge must not clear it.
        EXPECT_EQ(l.sessionOperation(), c.sessionOperation);
        EXPECT_FALSE(t.trackMerge.has_value());
        EXPECT_EQ(t.trackCount, 4);
    }
}

TEST(ActionsMergeTest, ACallFromAnotherThreadRunsOnTheMainQueue) {
    MergeLooper l;
    l.transport().activeTrack = 1;
    std::thread([&] { l.actions.beginTrackMerge(true); }).join();
    // The other thread has finished, yet nothing is held: its call only queued the work, which
    // runDue then starts without any time passing.
    EXPECT_FALSE(l.sessionOperation());

    l.rig.queue.runDue();
    EXPECT_TRUE(l.sessionOperation());
    l.rig.queue.advance(Actions::kTrackMergeDelay);
    ASSERT_TRUE(l.pumpUntilReleased());
    EXPECT_EQ(l.transport().trackCount, 3);
}

} // namespace
} // namespace kr
