#include "State/Actions.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace kr {
namespace {

constexpr double kRate = 8000;
constexpr int64_t kLength = 8000;
constexpr int64_t kCells = TransportState::kCellsPerTrack;

int64_t slot(int64_t side, int64_t track) { return TapeSlots::slotIndex(side, track); }

// A tape whose frame f holds (f + tag, −f − tag), recorded to `recorded`.
std::shared_ptr<TapeBuffer> taggedTape(float tag, int64_t recorded = kLength) {
    auto tape = std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{kLength});
    for (int64_t f = 0; f < kLength; ++f) {
        tape->setSample(2 * f, static_cast<float>(f) + tag);
        tape->setSample(2 * f + 1, -static_cast<float>(f) - tag);
    }
    tape->setWriteEnd(recorded);
    return tape;
}

// The transport, slot table and controller of one engine, without an engine;
// track 1 has a silent side-A tape, as after the engine is built.
struct Looper {
    explicit Looper(int64_t tapeLength = kLength)
        : transport(tapeLength, kRate), actions(transport, slots, TapeSlots::kSlotCapacity) {
        slots.install(0, std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{tapeLength}));
    }

    // Tracks 0...count − 1, each with a tagged side-A tape.
    void tracks(int64_t count) {
        for (int64_t t = 0; t < count; ++t)
            slots.install(slot(0, t), taggedTape(1000.0f * static_cast<float>(t)));
        transport.trackCount = count;
    }

    TransportState transport;
    TapeSlots slots;
    Actions actions;
};

// What moves with a track when tracks are inserted.
struct TrackContent {
    TapeBuffer* tapeA;
    TapeBuffer* tapeB;
    bool refOnA, refOnB;
    int64_t refStartB, refLenB;
    int64_t side;
    bool muted;
    int64_t source0, source7;

    bool operator==(const TrackContent&) const = default;
};

TrackContent contentOf(Looper& l, int64_t track) {
    const TransportState& t = l.transport;
    return {l.slots.tape(slot(0, track)).get(),
            l.slots.tape(slot(1, track)).get(),
            t.trackRefOn.load(slot(0, track)),
            t.trackRefOn.load(slot(1, track)),
            t.trackRefStart.load(slot(1, track)),
            t.trackRefLen.load(slot(1, track)),
            t.trackSide.load(track),
            t.trackMuted.load(track),
            t.cellRefSource.load(track * kCells),
            t.cellRefSource.load(track * kCells + 7)};
}

// What stays with an index.
struct IndexValues {
    float vol, pan;
    int64_t offset3;

    bool operator==(const IndexValues&) const = default;
};

IndexValues valuesAt(const TransportState& t, int64_t index) {
    return {t.trackVols.load(index), t.trackPans.load(index),
            t.cellRefOffset.load(index * kCells + 3)};
}

// Three tracks, each different in everything that moves and in its index's values.
void threeDistinctTracks(Looper& l) {
    l.tracks(3);
    TransportState& t = l.transport;
    for (int64_t track = 0; track < 4; ++track) {
        t.trackVols.store(track, 0.1f * static_cast<float>(track + 1));
        t.trackPans.store(track, -0.1f * static_cast<float>(track + 1));
        t.cellRefOffset.store(track * kCells + 3, 100 * (track + 1));
    }
    l.slots.install(slot(1, 2), taggedTape(0.5f));
    t.trackSide.store(2, 1);
    t.trackRefOn.store(slot(1, 2), true);
    t.trackRefStart.store(slot(1, 2), 2000);
    t.trackRefLen.store(slot(1, 2), 1000);
    t.trackMuted.store(2, true);
    t.cellRefSource.store(2 * kCells + 7, 0);
    t.trackRefOn.store(slot(0, 0), true);
    t.cellRefSource.store(0, 1);
}

TEST(ActionsTracksTest, InsertionOpensAnEmptyTrackAndMovesTheRestDown) {
    struct Case {
        const char* name;
        void (Actions::*command)();
        int64_t active;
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
                EXPECT_EQ(contentOf(l, track), before[track < c.position ? track : track - 1]);
            }
        }
        const TrackContent fresh = contentOf(l, c.position);
        ASSERT_NE(fresh.tapeA, nullptr);
        EXPECT_EQ(fresh.tapeA->length(), kLength);
        EXPECT_EQ(fresh.tapeA->writeEnd(), 0);
        EXPECT_EQ(fresh.tapeA->sample(2 * 100), 0.0f);
        EXPECT_EQ(fresh, (TrackContent{fresh.tapeA, nullptr, false, false, 0, 0, 0, false, -1, -1}));
    }
}

TEST(ActionsTracksTest, InsertionStopsAtTheTrackLimit) {
    Looper l;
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
    EXPECT_EQ(l.slots.tape(slot(0, Actions::kTrackLimit - 1)).get(), last);
}

} // namespace
} // namespace kr
