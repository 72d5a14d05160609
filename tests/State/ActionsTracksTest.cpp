/*
 * Drives the track commands of Actions against a LooperRig and checks the results in two places:
 * the atomic-style fields of the transport state and the tapes held in the slots. A test puts the
 * rig into a known state, calls one or more commands, then reads both back. Table-driven tests
 * build a new rig for each case, so no state leaks from one row to the next. Insertion is checked
 * by taking snapshots before the command and comparing them by shifted index afterwards.
 * Throughout, a cell source of -1 means no reference, a write end of 0 means an empty tape, and
 * sample index 2 * f addresses frame f of interleaved stereo.
 */
#include "State/Actions.h"
#include "support/LooperRig.h"

#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace kr {
namespace {

using test::rampTape;
using test::slot;
using Looper = test::LooperRig;

constexpr int64_t kLength = test::kRigTapeLength;

// What moves with a track when tracks are inserted.
struct TrackContent {
    // Tapes are compared by address, so a moved track must keep the same tape object; an equal
    // copy would not match.
    TapeBuffer* tapeA;
    TapeBuffer* tapeB;
    bool refOnA, refOnB;
    int64_t refStartB, refLenB;
    int64_t side;
    bool muted;
    // Cells 0 and 7 are the ones threeDistinctTracks writes, on tracks 0 and 2, so a source left
    // behind by a move shows up here.
    int64_t source0, source7;

    bool operator==(const TrackContent&) const = default;
};

TrackContent contentOf(Looper& l, int64_t track) {
    const TransportState& t = l.transport;
    // slot() takes the side first and the track second; side 0 is A and side 1 is B.
    return {l.slots.tape(slot(0, track)).get(),
            l.slots.tape(slot(1, track)).get(),
            t.trackRefOn.load(slot(0, track)),
            t.trackRefOn.load(slot(1, track)),
            t.trackRefStart.load(slot(1, track)),
            t.trackRefLen.load(slot(1, track)),
            t.trackSide.load(track),
            t.trackMuted.load(track),
            t.cellRefSource.load(track, 0),
            t.cellRefSource.load(track, 7)};
}

// What stays with an index.
struct IndexValues {
    float vol, pan;
    // A cell's offset stays with the index even though the cell's source moves with the track.
    int64_t offset3;

    bool operator==(const IndexValues&) const = default;
};

IndexValues valuesAt(const TransportState& t, int64_t index) {
    return {t.trackVols.load(index), t.trackPans.load(index), t.cellRefOffset.load(index, 3)};
}

// Three tracks, each different in everything that moves and in its index's values.
void threeDistinctTracks(Looper& l) {
    l.tracks(3);
    TransportState& t = l.transport;
    // Runs to index 3, one past the last track, because an insertion brings that index into use
    // and its values must survive too. Index 3 gets volume 0.4, pan -0.4 and offset 400.
    for (int64_t track = 0; track < 4; ++track) {
        t.trackVols.store(track, 0.1f * static_cast<float>(track + 1));
        t.trackPans.store(track, -0.1f * static_cast<float>(track + 1));
        t.cellRefOffset.store(track, 3, 100 * (track + 1));
    }
    l.slots.install(slot(1, 2), rampTape(0.5f));
    t.trackSide.store(2, 1);
    t.trackRefOn.store(slot(1, 2), true);
    t.trackRefStart.store(slot(1, 2), 2000);
    t.trackRefLen.store(slot(1, 2), 1000);
    t.trackMuted.store(2, true);
    // Track 2 plays side B and refers to side A here, while track 0 below does the reverse, so the
    // two cannot be mistaken for each other.
    t.cellRefSource.store(2, 7, 0);
    t.trackRefOn.store(slot(0, 0), true);
    t.cellRefSource.store(0, 0, 1);
}

TEST(ActionsTracksTest, InsertionOpensAnEmptyTrackAndMovesTheRestDown) {
    struct Case {
        const char* name;
        void (Actions::*command)();
        int64_t active;
        // Index where the new track is expected, which is also the active track afterwards: active
        // + 1 for adding below, active itself for inserting above.
        int64_t position;
    };
    const Case cases[] = {
        {"add below track 2", &Actions::addTrack, 1, 2},
        {"add below the last track", &Actions::addTrack, 2, 3},
        {"insert above track 1", &Actions::insertTrackAbove, 0, 0},
        {"insert above track 3", &Actions::insertTrackAbove, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Looper l;
        threeDistinctTracks(l);
        l.transport.activeTrack = c.active;
        std::vector<TrackContent> before;
        std::vector<IndexValues> values;
        // Snapshots must be taken before the command runs. Index 3 matters only for its values;
        // its content is never compared, as no track exists there yet.
        for (int64_t track = 0; track < 4; ++track) {
            before.push_back(contentOf(l, track));
            values.push_back(valuesAt(l.transport, track));
        }

        (l.actions.*c.command)();

        const TransportState& t = l.transport;
        EXPECT_EQ(t.trackCount, 4);
        EXPECT_EQ(t.activeTrack, c.position);
        for (int64_t track = 0; track < 4; ++track) {
            SCOPED_TRACE(track);
            EXPECT_EQ(valuesAt(t, track), values[track]);
            if (track != c.position) {
                // Tracks ahead of the new one keep their index and later ones come from one lower.
                // With position 2, track 1 matches before[1] and track 3 matches before[2].
                EXPECT_EQ(contentOf(l, track), before[track < c.position ? track : track - 1]);
            }
        }
        const TrackContent fresh = contentOf(l, c.position);
        ASSERT_NE(fresh.tapeA, nullptr);
        EXPECT_EQ(fresh.tapeA->length(), kLength);
        EXPECT_EQ(fresh.tapeA->writeEnd(), 0);
        EXPECT_EQ(fresh.tapeA->sample(2 * 100), 0.0f);
        // The fresh tape's own address is passed back in, so this checks the remaining fields: no
        // side B tape, references off, side A, unmuted, no cell sources.
        EXPECT_EQ(fresh,
                  (TrackContent{fresh.tapeA, nullptr, false, false, 0, 0, 0, false, -1, -1}));
    }
}

TEST(ActionsTracksTest, InsertionStopsAtTheTrackLimit) {
    Looper l;
    // Starts one below the limit so that the first addTrack succeeds and only the later calls are
    // refused.
    l.tracks(Actions::kTrackLimit - 1);
    l.transport.activeTrack = 10;
    l.actions.addTrack();
    ASSERT_EQ(l.transport.trackCount, Actions::kTrackLimit);
    ASSERT_EQ(l.transport.activeTrack, 11);
    TapeBuffer* last = l.slots.tape(slot(0, Actions::kTrackLimit - 1)).get();

    l.actions.addTrack();
    l.actions.insertTrackAbove();

    EXPECT_EQ(l.transport.trackCount, Actions::kTrackLimit);
    EXPECT_EQ(l.transport.activeTrack, 11);
    // An unchanged tape in the last slot shows that the refused calls did not shift tracks before
    // giving up.
    EXPECT_EQ(l.slots.tape(slot(0, Actions::kTrackLimit - 1)).get(), last);
}

TEST(ActionsTracksTest, CopyTakesTheRecordedFramesOfTheCurrentSideOnly) {
    struct Case {
        const char* name;
        void (Actions::*command)();
        int64_t copyAt;
        // Copying up puts the copy at index 1 and pushes the source to 2; copying down leaves the
        // source at 1 and puts the copy at 2. The copy becomes active in both cases.
        int64_t sourceAt;
    };
    for (const Case& c :
         {Case{"up", &Actions::copyTrackUp, 1, 2}, Case{"down", &Actions::copyTrackDown, 2, 1}}) {
        SCOPED_TRACE(c.name);
        Looper l;
        l.tracks(2);
        TransportState& t = l.transport;
        t.activeTrack = 1;
        const auto sideB = rampTape(0.5f, kLength, 6000);
        l.slots.install(slot(1, 1), sideB);
        t.trackSide.store(1, 1);
        // References are set on the source so that the checks at the end can show the copy does
        // not inherit them.
        t.trackRefOn.store(slot(1, 1), true);
        t.trackRefLen.store(slot(1, 1), 500);
        t.cellRefSource.store(1, 0, 0);
        const auto sideA = l.slots.tape(slot(0, 1));

        (l.actions.*c.command)();

        EXPECT_EQ(t.trackCount, 3);
        EXPECT_EQ(t.activeTrack, c.copyAt);
        EXPECT_EQ(l.slots.tape(slot(0, c.sourceAt)), sideA);
        EXPECT_EQ(l.slots.tape(slot(1, c.sourceAt)), sideB);
        const auto emptySideA = l.slots.tape(slot(0, c.copyAt));
        ASSERT_NE(emptySideA, nullptr) << "every track has a side-A tape";
        EXPECT_NE(emptySideA, sideA);
        EXPECT_EQ(emptySideA->writeEnd(), 0);
        EXPECT_EQ(emptySideA->sample(2 * 1234), 0.0f);
        const auto copy = l.slots.tape(slot(1, c.copyAt));
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy, sideB);
        EXPECT_EQ(copy->writeEnd(), 6000);
        // First, a middle and the last of the 6000 recorded frames, read on the second channel.
        // Frame 6000, checked next, is the first one past the recording and must be silent.
        for (int64_t f : {0, 1234, 5999})
            EXPECT_EQ(copy->sample(2 * f + 1), sideB->sample(2 * f + 1));
        EXPECT_EQ(copy->sample(2 * 6000), 0.0f);
        EXPECT_EQ(t.trackSide.load(c.copyAt), 1);
        EXPECT_FALSE(t.trackRefOn.load(slot(1, c.copyAt)));
        EXPECT_EQ(t.cellRefSource.load(c.copyAt, 0), -1);
    }
}

TEST(ActionsTracksTest, CopyNeedsATapeAndRoom) {
    Looper l;
    l.tracks(2);
    l.transport.trackSide.store(0, 1); // no tape on side B
    l.actions.copyTrackDown();
    l.actions.copyTrackUp();
    EXPECT_EQ(l.transport.trackCount, 2);

    l.tracks(Actions::kTrackLimit);
    // Back to side A, so the refusal below comes from the track limit and not from the missing
    // side B tape.
    l.transport.trackSide.store(0, 0);
    l.actions.copyTrackDown();
    l.actions.copyTrackUp();
    EXPECT_EQ(l.transport.trackCount, Actions::kTrackLimit);
    EXPECT_EQ(l.transport.activeTrack, 0);
}

TEST(ActionsTracksTest, SelectionWrapsAndAddsATrackPastTheLastRecorded) {
    struct Case {
        const char* name;
        int64_t active;
        bool someEmpty;
        // Captureless lambdas convert to this plain function pointer, which lets calls with and
        // without an argument share one table.
        void (*when)(Actions&);
        int64_t activeAfter;
        int64_t countAfter;
    };
    const Case cases[] = {
        {"select", 1, false, [](Actions& a) { a.selectTrack(2); }, 2, 3},
        {"select past the count", 1, false, [](Actions& a) { a.selectTrack(3); }, 1, 3},
        {"select negative", 1, false, [](Actions& a) { a.selectTrack(-1); }, 1, 3},
        {"up", 2, false, [](Actions& a) { a.selectTrackUp(); }, 1, 3},
        {"up from the first wraps", 0, false, [](Actions& a) { a.selectTrackUp(); }, 2, 3},
        {"down", 0, false, [](Actions& a) { a.selectTrackDown(); }, 1, 3},
        {"down from the last wraps while a track is empty", 2, true,
         [](Actions& a) { a.selectTrackDown(); }, 0, 3},
        {"down from the last adds a track when all are recorded", 2, false,
         [](Actions& a) { a.selectTrackDown(); }, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Looper l;
        l.tracks(3);
        // A write end of 0 makes track 1 count as empty, and one empty track anywhere is enough
        // for moving down from the last track to wrap to 0 instead of adding track 3.
        if (c.someEmpty) l.slots.tape(slot(0, 1))->setWriteEnd(0);
        l.transport.activeTrack = c.active;
        c.when(l.actions);
        EXPECT_EQ(l.transport.activeTrack, c.activeAfter);
        EXPECT_EQ(l.transport.trackCount, c.countAfter);
    }
}

TEST(ActionsTracksTest, LevelsAreBoundedByTheCapacityAndMutesByTheCount) {
    Looper l;
    l.tracks(3);
    TransportState& t = l.transport;
    // Indices 200 and 255 are far past the three tracks yet accepted, since levels belong to the
    // index; 256 and -1 fall just outside the range. Volume is clamped to 0 through 2 and pan to
    // -1 through 1.
    l.actions.setTrackVol(200, 5.0f);
    l.actions.setTrackVol(1, -1.0f);
    l.actions.setTrackVol(0, std::numeric_limits<float>::quiet_NaN());
    l.actions.setTrackVol(256, 0.5f);
    l.actions.setTrackVol(-1, 0.5f);
    l.actions.setTrackPan(255, -3.0f);
    l.actions.setTrackPan(2, 0.25f);
    EXPECT_EQ(t.trackVols.load(200), 2.0f);
    EXPECT_EQ(t.trackVols.load(1), 0.0f);
    // The NaN must not be stored: it compares unequal to everything, so it would fail this check.
    EXPECT_EQ(t.trackVols.load(0), 1.0f);
    EXPECT_EQ(t.trackPans.load(255), -1.0f);
    EXPECT_EQ(t.trackPans.load(2), 0.25f);

    l.actions.setTrackMute(2, true);
    // Unlike the levels, mute needs an existing track, so index 3 is ignored with a count of 3.
    l.actions.setTrackMute(3, true);
    EXPECT_TRUE(t.trackMuted.load(2));
    EXPECT_FALSE(t.trackMuted.load(3));
    t.activeTrack = 2;
    l.actions.toggleMute();
    EXPECT_FALSE(t.trackMuted.load(2));
}

TEST(ActionsTracksTest, InputPanStepsThroughSevenStepsAndWraps) {
    struct Case {
        float from;
        bool right;
        float to;
    };
    // The steps are -1, -0.66, -0.33, 0, 0.33, 0.66 and 1. A value between steps goes to the next
    // one in the direction of travel, but one very close to a step counts as being on it: 0.325 is
    // 0.005 from 0.33 and moves on to 0.66, while 0.315 is 0.015 away and only reaches 0.33.
    const Case cases[] = {
        {0.0f, true, 0.33f},      {1.0f, true, -1.0f},   {0.5f, true, 0.66f},
        {0.325f, true, 0.66f},    {0.315f, true, 0.33f}, {-1.0f, true, -0.66f},
        {0.66f, true, 1.0f},      {0.0f, false, -0.33f}, {-1.0f, false, 1.0f},
        {-0.325f, false, -0.66f}, {0.5f, false, 0.33f},  {1.0f, false, 0.66f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << (c.right ? " right" : " left"));
        Looper l;
        l.transport.inputPan = c.from;
        if (c.right)
            l.actions.panStepRight();
        else
            l.actions.panStepLeft();
        // Exact comparison works only if the step value itself is assigned; adding increments
        // would gather rounding errors.
        EXPECT_EQ(l.transport.inputPan, c.to);
    }
}

TEST(ActionsTracksTest, NormalizeScalesToTheLoudestSample) {
    struct Case {
        const char* name;
        float loudest;
        float gain;
        int64_t writeEnd;
    };
    // The peak is taken by magnitude: -0.25 gives a gain of 4, so the two samples become -1.0 and
    // -0.5. The quieter cases keep their samples and their write end of 10, whereas scaling moves
    // the write end to the full tape length.
    const Case cases[] = {{"quarter", -0.25f, 4.0f, kLength},
                          {"below the silence threshold", 0.00005f, 1.0f, 10},
                          {"silent", 0.0f, 1.0f, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Looper l;
        auto tape = l.slots.tape(0);
        tape->setSample(2 * 7 + 1, c.loudest);
        tape->setSample(2 * 9, c.loudest / 2);
        tape->setWriteEnd(10);
        l.actions.normalizeTrack();
        EXPECT_EQ(tape->sample(2 * 7 + 1), c.loudest * c.gain);
        EXPECT_EQ(tape->sample(2 * 9), c.loudest / 2 * c.gain);
        EXPECT_EQ(tape->writeEnd(), c.writeEnd);
    }
}

TEST(ActionsTracksTest, SidesCreateTheirTapesAndCellSourcesToggle) {
    Looper l;
    TransportState& t = l.transport;
    t.loopActive = true;
    t.loopOut = 8000;
    t.loopDivisions = 4;
    t.headPos = 5000; // cell 2
    // Cell 5 refers to side B, which becomes the track's own side after setSide(1), so its source
    // and offset are expected to be cleared. The cell lies outside the four loop divisions and is
    // cleared all the same.
    t.cellRefSource.store(0, 5, 1);
    t.cellRefOffset.store(0, 5, 300);

    // Side 2 does not exist, so the call must not create a tape.
    l.actions.setSide(2);
    EXPECT_EQ(l.slots.tape(slot(1, 0)), nullptr);
    l.actions.setSide(1);
    ASSERT_NE(l.slots.tape(slot(1, 0)), nullptr);
    EXPECT_EQ(t.trackSide.load(0), 1);
    EXPECT_EQ(t.cellRefSource.load(0, 5), -1);
    EXPECT_EQ(t.cellRefOffset.load(0, 5), 0);

    // setRefSourceSide: side, then own side again; a missing tape is created.
    Looper m;
    m.transport.headPos = 5000;
    m.transport.loopOut = 8000;
    m.actions.setRefSourceSide(-1);
    EXPECT_EQ(m.slots.tape(slot(1, 0)), nullptr);
    m.actions.setRefSourceSide(1);
    EXPECT_NE(m.slots.tape(slot(1, 0)), nullptr);
    EXPECT_EQ(m.transport.cellRefSource.load(0, 0),
              1); // loop off: cell 0
    m.actions.setRefSourceSide(1);
    EXPECT_EQ(m.transport.cellRefSource.load(0, 0), -1);
}

TEST(ActionsTracksTest, CycleRefSourceSideAlternatesWithTheOtherSide) {
    for (int64_t own : {0, 1}) {
        SCOPED_TRACE(own);
        Looper l;
        TransportState& t = l.transport;
        t.activeTrack = 0;
        t.trackSide.store(0, own);
        t.loopActive = true;
        t.loopOut = 8000;
        t.loopDivisions = 4;
        t.headPos = 2500; // cell 1
        // Removes the side A tape; side B has none to begin with, so the first cycle has to create
        // both, whichever side is the track's own.
        l.slots.install(0, nullptr);

        l.actions.cycleRefSourceSide();
        EXPECT_NE(l.slots.tape(slot(0, 0)), nullptr);
        EXPECT_NE(l.slots.tape(slot(1, 0)), nullptr);
        // The other side is 1 - own. Cells are 8000 / 4 = 2000 frames long, so head position 2500
        // selects cell 1, and cell 0 must stay at -1.
        EXPECT_EQ(t.cellRefSource.load(0, 1), 1 - own);
        l.actions.cycleRefSourceSide();
        EXPECT_EQ(t.cellRefSource.load(0, 1), -1);
        EXPECT_EQ(t.cellRefSource.load(0, 0), -1);
    }
}

} // namespace
} // namespace kr
