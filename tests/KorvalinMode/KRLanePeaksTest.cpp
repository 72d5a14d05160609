/*
 * Checks that lane peaks kept between calls equal, value for value, those computed from scratch
 * for the same source and view. Session stands in for the program around a lane: its transport,
 * tapes and recorder supply the view and source that both computations read. One test rearranges,
 * records and merges at random and compares after each step, while the other makes single changes
 * and counts revisions. Session only refers to the caller's random generator, so that generator
 * must outlive it.
 */
#include "KorvalinMode/KRLanePeaks.h"

#include "Audio/ReadMapping.h"
#include "Audio/TapeRecorder.h"
#include "Audio/TapeSlots.h"
#include "Audio/TrackMergeInput.h"
#include "support/SeededRandom.h"

#include <gtest/gtest.h>
#include <memory>

namespace kr {
namespace {

constexpr int64_t kLength = 24000;
// 24000 frames do not divide evenly into 97 columns (about 247.4 frames each), so column borders
// fall between frames.
constexpr int64_t kColumns = 97;
constexpr double kFloor = 0.01;

// Track 0 on side A, recording as the render records it, with track 1 beside
// it to merge from.
struct Session {
    explicit Session(test::SeededRandom& random) : random(random) {
        for (int64_t side = 0; side < 2; ++side)
            for (int64_t track = 0; track < 2; ++track)
                slots.install(TapeSlots::slotIndex(side, track), noise(0.3f));
        transport.trackCount = 2;
    }

    // Writes sparse samples, 1 to 40 frames apart and at even sample indexes only, so neighbouring
    // columns differ. The write end is set by hand to cover the whole tape, gaps included.
    std::shared_ptr<TapeBuffer> noise(float level) {
        auto tape = std::make_shared<TapeBuffer>(48000, TapeBuffer::Frames{kLength});
        for (int64_t f = 0; f < kLength; f += 1 + static_cast<int64_t>(random.uniform(0, 40)))
            tape->setSample(2 * f, static_cast<float>(random.uniform(-level, level)));
        tape->setWriteEnd(kLength);
        return tape;
    }
    int64_t anywhere() { return static_cast<int64_t>(random.uniform(0, kLength)); }

    // A new loop, reference window and cell sources, any of them off.
    void rearrange() {
        // Sorting the two random frames keeps loopIn at or below loopOut. They can be equal, and
        // view() then falls back to the whole tape even with the loop active.
        const int64_t a = anywhere();
        const int64_t b = anywhere();
        transport.loopIn = std::min(a, b);
        transport.loopOut = std::max(a, b);
        transport.loopActive = random.unit() < 0.6;
        transport.loopDivisions = 1 + static_cast<int64_t>(random.uniform(0, 4));
        transport.trackRefOn.store(0, random.unit() < 0.5);
        // The start ranges from -2000 to just under 22000, so a window may begin before the tape
        // does. The length below is at least 1, never empty.
        transport.trackRefStart.store(0, anywhere() - 2000);
        transport.trackRefLen.store(0, static_cast<int64_t>(random.uniform(1, 9000)));
        for (int64_t cell = 0; cell < 4; ++cell)
            transport.cellRefSource.store(0, cell, random.unit() < 0.3 ? 1 : -1);
        transport.overwriteMode = random.unit() < 0.5;
        transport.tapeSpeed = random.unit() < 0.3 ? TapeSpeed::doubled : TapeSpeed::normal;
    }

    KRView view() const {
        KRView v{.start = 0,
                 .length = kLength,
                 .tapeLength = kLength,
                 .loopIn = transport.loopIn,
                 .loopOut = transport.loopOut,
                 .loopActive = transport.loopActive,
                 .loopDivisions = transport.loopDivisions};
        // An active loop of some length narrows the view to itself: loopIn 6000 and loopOut 18000
        // give start 6000 and length 12000. Otherwise the view covers the tape from 0.
        if (v.loopActive && v.loopIn < v.loopOut) {
            v.start = v.loopIn;
            v.length = v.loopOut - v.loopIn;
        }
        return v;
    }
    // Built anew for each comparison, because install() may have put another tape in the slot and
    // the reference window may have moved since the last one.
    KRLaneSource source() const {
        return {.tape = slots.tape(TapeSlots::slotIndex(0, 0)),
                .tapeB = slots.tape(TapeSlots::slotIndex(1, 0)),
                .trackIndex = 0,
                .trackSide = 0,
                .cellRefSource = transport.cellRefSource.ref(),
                .refOn = transport.trackRefOn.load(0),
                .refStart = transport.trackRefStart.load(0),
                .refLen = transport.trackRefLen.load(0)};
    }

    // One buffer of input recorded from the head on, as the render's loop does.
    void recordBuffer(int64_t& head) {
        // The snapshot and its mapping are taken once and hold for the whole buffer, while the
        // head moves on frame by frame. The head belongs to the caller, so the next buffer
        // continues where this one stopped, and frame 23999 is followed by 0.
        TransportState::Snapshot snap = transport.snapshot();
        const ReadMapping mapping(snap);
        const auto frames = static_cast<int64_t>(random.uniform(32, 1200));
        for (int64_t n = 0; n < frames; ++n) {
            const auto left = static_cast<float>(random.uniform(-1, 1));
            recorder.record(snap, slots, mapping, mapping.place(head), {left, -left * 0.5f});
            head = head + 1 < kLength ? head + 1 : 0;
        }
    }

    // Track 1 merged into track 0: as the controller does it, a new tape of
    // the mix without window or cell sources; or added into track 0's own
    // tape through its buffer.
    void merge() {
        std::vector<std::shared_ptr<TapeBuffer>> all(TapeSlots::kSlotCount);
        for (int64_t slot = 0; slot < TapeSlots::kSlotCount; ++slot)
            all[static_cast<size_t>(slot)] = slots.tape(slot);
        const TrackMergeInput from(1, transport, all);
        // This branch changes the samples inside the tape that is already in the slot. The slot's
        // pointer stays the same, so the kept peaks have to notice the merge without seeing a new
        // tape.
        if (random.unit() < 0.5) {
            from.add(*slots.tape(TapeSlots::slotIndex(0, 0)));
            return;
        }
        const TrackMergeInput into(0, transport, all);
        slots.install(TapeSlots::slotIndex(0, 0), TrackMergeInput::mix(from, into));
        // The mix replaces the tape, so the window and cell sources that applied to the old one
        // are switched off with it.
        transport.trackRefOn.store(0, false);
        for (int64_t cell = 0; cell < TransportState::kCellsPerTrack; ++cell)
            transport.cellRefSource.store(0, cell, -1);
    }

    test::SeededRandom& random;
    TransportState transport{kLength, 48000};
    TapeSlots slots;
    TapeRecorder recorder;
};

// Updates the kept peaks first, then computes fresh ones from the same source and view, and
// compares without tolerance. A failed ASSERT leaves only this function, which is why callers in
// loops wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void expectFresh(KRLanePeaks& kept, const Session& session) {
    const KRLaneSource source = session.source();
    const KRView view = session.view();
    const KRWave::Peaks& got = kept.update(source, view, kColumns, kFloor);
    const KRWave::Peaks fresh = KRWave::peaks(source, view, kColumns, kFloor);
    ASSERT_EQ(got.pos, fresh.pos);
    ASSERT_EQ(got.neg, fresh.neg);
}

// Random takes in random loops, reference windows and cell sources, each
// followed by a merge: after every buffer the kept peaks are the ones read afresh.
TEST(KRLanePeaksTest, KeptPeaksEqualFreshOnesAfterEveryBuffer) {
    // The seed is fixed, so a failing round and take come back the same on the next run.
    test::SeededRandom random(52);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Session session(random);
        // One object lives through the whole round, so its peaks are carried across new loops,
        // takes and merges instead of starting empty each time.
        KRLanePeaks kept;
        expectFresh(kept, session);
        for (int take = 0; take < 4; ++take) {
            session.rearrange();
            int64_t head = session.anywhere();
            // Thirty buffers of up to 1199 frames can add up to more than the 24000 on the tape,
            // so a take may wrap and record over its own beginning.
            for (int buffer = 0; buffer < 30; ++buffer) {
                session.recordBuffer(head);
                ASSERT_NO_FATAL_FAILURE(expectFresh(kept, session)) << "take " << take;
            }
            ASSERT_NO_FATAL_FAILURE(session.merge()) << "after take " << take;
            ASSERT_NO_FATAL_FAILURE(expectFresh(kept, session)) << "merge after " << take;
        }
    }
}

// Without writes the peaks stand, read once; a new tape in the slot, a new
// view or a new floor reads them again.
TEST(KRLanePeaksTest, PeaksAreReadAgainOnlyWhenSomethingChanged) {
    test::SeededRandom random(7);
    Session session(random);
    KRLanePeaks kept;
    kept.update(session.source(), session.view(), kColumns, kFloor);
    const int64_t first = kept.revision();
    kept.update(session.source(), session.view(), kColumns, kFloor);
    EXPECT_EQ(kept.revision(), first);

    // Louder noise, 0.9 against 0.3, gives the new tape clearly different peaks.
    session.slots.install(TapeSlots::slotIndex(0, 0), session.noise(0.9f));
    expectFresh(kept, session);
    EXPECT_EQ(kept.revision(), first + 1);
    // Comparing again without a change must leave the count alone: the revision rises once per
    // change, not once per call.
    expectFresh(kept, session);
    EXPECT_EQ(kept.revision(), first + 1);
    KRView shorter = session.view();
    shorter.length /= 2;
    const KRWave::Peaks& half = kept.update(session.source(), shorter, kColumns, kFloor);
    EXPECT_EQ(half.pos, KRWave::peaks(session.source(), shorter, kColumns, kFloor).pos);
    EXPECT_EQ(kept.revision(), first + 2);
    // With samples spread up to 0.9 either way, a floor of 0.5 lies inside their range, unlike the
    // small kFloor.
    const KRWave::Peaks& floored = kept.update(session.source(), shorter, kColumns, 0.5);
    EXPECT_EQ(floored.pos, KRWave::peaks(session.source(), shorter, kColumns, 0.5).pos);
    EXPECT_EQ(kept.revision(), first + 3);
}

} // namespace
} // namespace kr
