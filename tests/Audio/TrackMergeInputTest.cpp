/*
 * Checks that merging two tracks gives, frame by frame, what playback would read from them. A test
 * arranges a Session (tapes, windows, loop, cells), captures one track at a time from it, then
 * mixes two captures into a new tape or adds one to an existing tape. The arranging has to come
 * before the capture, because the capture copies the window and cell values and does not follow
 * later changes. Expected frames come from ramp formulas in the table tests and from the render's
 * own ReadMapping in the randomised one.
 */
#include "Audio/TrackMergeInput.h"

#include "Audio/Dsp.h"
#include "Audio/ReadMapping.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace kr {
namespace {

constexpr int64_t kLength = 120'000;
constexpr double kRate = 48000;
constexpr int64_t kSideA = 0;
constexpr int64_t kSideB = 1;
// Ramp tags: every frame of every tape holds a value that names it, and the
// sums stay exact in 32-bit floats.
constexpr float kTagA = 0;
// Lies above the highest value of the first ramp (120,000), so a frame read from the wrong tape
// cannot match by chance. The largest sum, 120,000 + 320,000 = 440,000, is far below 2^24, up to
// which a float holds each whole number exactly.
constexpr float kTagB = 200'000;

StereoFrame ramp(float tag, int64_t frame) {
    // The + 1 keeps frame 0 of tag 0 apart from silence. The right channel is the negated left, so
    // swapped or doubled channels show up as a mismatch.
    const float value = tag + static_cast<float>(frame) + 1;
    return {value, -value};
}

StereoFrame operator+(StereoFrame x, StereoFrame y) {
    return {x.left + y.left, x.right + y.right};
}

// The transport and a copy of the slot table, as a merge captures them.
struct Session {
    explicit Session(int64_t length = kLength) : transport(length, kRate) {}

    // Creates the tape on first use, so a side that no test touches stays a null pointer in the
    // table. That is how the absent-side cases are made.
    TapeBuffer& tape(int64_t track, int64_t side) {
        auto& slot = slots[TapeSlots::slotIndex(side, track)];
        if (!slot)
            slot = std::make_shared<TapeBuffer>(kRate, TapeBuffer::Frames{transport.tapeLength});
        return *slot;
    }

    // Records frames 0...writeEnd − 1 with the ramp of `tag`.
    void record(int64_t track, int64_t side, int64_t writeEnd, float tag) {
        TapeBuffer& t = tape(track, side);
        for (int64_t f = 0; f < writeEnd; ++f) {
            const StereoFrame value = ramp(tag, f);
            // Samples are interleaved: frame f has its left sample at 2f and its right one at 2f +
            // 1.
            t.setSample(2 * f, value.left);
            t.setSample(2 * f + 1, value.right);
        }
        t.setWriteEnd(writeEnd);
    }

    // Windows are stored per side and track, at the same index as the tape slot, so the two sides
    // of a track can hold different windows.
    void window(int64_t track, int64_t side, int64_t start, int64_t length) {
        const int64_t r = TapeSlots::slotIndex(side, track);
        transport.trackRefOn.store(r, true);
        transport.trackRefStart.store(r, start);
        transport.trackRefLen.store(r, length);
    }

    // Stores the points as given, without ordering or clamping them, so that tests can set up
    // loops that run backwards or past the tape end.
    void loop(int64_t in, int64_t out, bool active, int64_t divisions) {
        transport.loopIn = in;
        transport.loopOut = out;
        transport.loopActive = active;
        transport.loopDivisions = divisions;
    }

    // A source of 0 or 1 names a side; -1, the default, leaves the cell on the track's current
    // side. The offset is in frames and may be negative.
    void cell(int64_t track, int64_t cell, int64_t source, int64_t offset) {
        transport.cellRefSource.store(track, cell, source);
        transport.cellRefOffset.store(track, cell, offset);
    }

    TrackMergeInput capture(int64_t track) const { return {track, transport, slots}; }

    TransportState transport;
    // An integer does not convert to a shared_ptr, so the braces pick the vector's count
    // constructor: the table starts with kSlotCount null pointers rather than one element.
    std::vector<std::shared_ptr<TapeBuffer>> slots{TapeSlots::kSlotCount};
};

StereoFrame frameOf(const TapeBuffer& tape, int64_t frame) {
    return {tape.sample(2 * frame), tape.sample(2 * frame + 1)};
}

// The ramp of `tag` where it was recorded (below writeEnd), silence elsewhere.
StereoFrame recorded(float tag, int64_t writeEnd, int64_t frame) {
    return frame >= 0 && frame < writeEnd ? ramp(tag, frame) : StereoFrame{};
}

// Walks the whole tape and not just the part below the write end, so stray audio behind the end
// fails too. It stops at the first mismatch, since one wrong offset would otherwise report up to
// 120,000 frames.
void expectFrames(const TapeBuffer& result, const std::function<StereoFrame(int64_t)>& expected) {
    for (int64_t p = 0; p < result.length(); ++p) {
        if (frameOf(result, p) != expected(p)) {
            ADD_FAILURE() << "frame " << p << ": got " << frameOf(result, p).left << ", "
                          << frameOf(result, p).right << ", expected " << expected(p).left << ", "
                          << expected(p).right;
            return;
        }
    }
}

TEST(TrackMergeInput, CapturesTheTrackUnderTheLockAndCopiesItsLists) {
    Session s;
    s.record(3, kSideA, 10, kTagA);
    s.record(3, kSideB, 20, kTagB);
    s.transport.trackSide.store(3, kSideB);
    s.window(3, kSideA, 7, 70);
    // The current side is B, so this window is the one to be captured. Its length of 0 must come
    // back as 1, which keeps a position taken modulo the window length defined.
    s.window(3, kSideB, 500, 0);
    s.loop(1000, 9000, true, 8);
    s.cell(3, 0, 1, -40);
    s.cell(3, 127, 0, 25);
    s.cell(4, 0, 1, 99); // the next track's cells stay out

    const TrackMergeInput input = s.capture(3);
    ASSERT_EQ(input.tapes.size(), 2u);
    EXPECT_EQ(input.tapes[0], s.slots[3]); // shared, not copied
    // Side B follows the 256 slots of side A, so track 3 of side B is at 256 + 3 = 259.
    EXPECT_EQ(input.tapes[1], s.slots[256 + 3]);
    EXPECT_EQ(input.side, kSideB);
    EXPECT_TRUE(input.refOn);
    EXPECT_EQ(input.refStart, 500);
    EXPECT_EQ(input.refLength, 1); // the window of the current side, at least 1 long
    EXPECT_EQ(input.loopIn, 1000);
    EXPECT_EQ(input.loopOut, 9000);
    EXPECT_TRUE(input.loopActive);
    EXPECT_EQ(input.divisions, 8);
    EXPECT_EQ(input.sources[0], 1);
    // Cell 1 was not set and keeps the default -1, which also shows that cells 0 and 127 did not
    // spill over.
    EXPECT_EQ(input.sources[1], -1);
    EXPECT_EQ(input.sources[127], 0);
    EXPECT_EQ(input.offsets[0], -40);
    EXPECT_EQ(input.offsets[127], 25);
    EXPECT_EQ(input.length, kLength);
    EXPECT_EQ(input.sampleRate, kRate);

    // Changing the transport after the capture must not reach the input. A merge can then work on
    // its capture while the session goes on being edited.
    s.cell(3, 0, -1, 0);
    s.transport.trackRefStart.store(256 + 3, 0);
    EXPECT_EQ(input.sources[0], 1);
    EXPECT_EQ(input.offsets[0], -40);
    EXPECT_EQ(input.refStart, 500);
}

TEST(TrackMergeInput, CapturesTheRegionTheRenderUses) {
    // The first three fields are the loop as stored. The rest is what the capture must make of it:
    // the region in frames, and whether the cells take part, which the input reports through
    // loopActive.
    struct RegionCase {
        int64_t loopIn, loopOut;
        bool loopActive;
        int64_t regionStart, regionEnd;
        bool cellsCount;
    };
    // The second row shows that an inactive loop still bounds the region and merely switches the
    // cells off. The third clamps an end 5 frames past the tape to the tape length. An empty loop
    // (500..500) is treated like a reversed one.
    const RegionCase cases[] = {
        {1000, 9000, true, 1000, 9000, true},
        {1000, 9000, false, 1000, 9000, false},
        {1000, kLength + 5, true, 1000, kLength, true},
        // Points out of order (a restored session may hold them): the whole
        // tape is the region, and the cells stay off as in the render.
        {9000, 1000, true, 0, kLength, false},
        {500, 500, true, 0, kLength, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loopIn << "..." << c.loopOut);
        Session s;
        s.loop(c.loopIn, c.loopOut, c.loopActive, 4);
        const TrackMergeInput input = s.capture(0);
        EXPECT_EQ(input.loopIn, c.regionStart);
        EXPECT_EQ(input.loopOut, c.regionEnd);
        EXPECT_EQ(input.loopActive, c.cellsCount);
    }
}

// One row of the mix table: arrange fills a fresh session, a and b are the tracks in the order
// they are passed to mix, and expected gives the frame at each position of the result.
struct MixCase {
    const char* name;
    std::function<void(Session&)> arrange;
    int64_t a, b; // tracks
    std::function<StereoFrame(int64_t)> expected;
    int64_t writeEnd;
};

TEST(TrackMergeInput, MixAddsThePlaybackOfBothTracks) {
    const MixCase cases[] = {
        {"plain tracks add up to each writeEnd, whatever their mix settings",
         [](Session& s) {
             // The tracks end at 48,000 and 96,000, so the result ends at the larger value and its
             // second half holds the second track alone.
             s.record(0, kSideA, 48'000, kTagA);
             s.record(1, kSideA, 96'000, kTagB);
             for (int64_t t : {0, 1}) {
                 // Volume, pan, mute and the play volume must leave the sum untouched: the
                 // expected ramps are unscaled although both tracks are muted and turned down.
                 s.transport.trackVols.store(t, 0.25f);
                 s.transport.trackPans.store(t, -1.0f);
                 s.transport.trackMuted.store(t, true);
             }
             s.transport.playVol = 0.1f;
         },
         1, 0, [](int64_t p) { return recorded(kTagA, 48'000, p) + recorded(kTagB, 96'000, p); },
         96'000},
        {"a window repeats over the loop",
         [](Session& s) {
             s.record(0, kSideA, 2000, kTagA);
             // The window covers frames 1000 to 1999 and repeats up to the loop end: position 2500
             // reads frame 1000 + 500 = 1500. Past 8000 the tape itself plays and is empty, but
             // the write end is still 8000, the larger of recorded end and loop end.
             s.loop(0, 8000, true, 4);
             s.window(0, kSideA, 1000, 1000);
         },
         1, 0, [](int64_t p) { return p < 8000 ? ramp(kTagA, 1000 + p % 1000) : StereoFrame{}; },
         8000},
        {"an offset before the tape start holds the first frame, then rises",
         [](Session& s) {
             s.record(0, kSideA, 50'000, kTagA);
             // Position 700 reads frame 200, while positions 0 to 499 would fall before the tape
             // and hold frame 0 instead. The last recorded frame, 49,999, sounds at 50,499. The
             // write end is the tape length because the default loop ends there.
             s.cell(0, 0, -1, -500);
         },
         1, 0, [](int64_t p) { return recorded(kTagA, 50'000, std::max<int64_t>(p - 500, 0)); },
         kLength},
        {"a cell from an absent side B is silent",
         [](Session& s) {
             s.record(0, kSideA, 4000, kTagA);
             s.loop(0, 4000, true, 4);
             // Four divisions of 4000 frames make cells of 1000, so cell 1 covers positions 1000
             // to 1999. Its source side has no tape, and it must stay silent rather than fall back
             // to side A.
             s.cell(0, 1, kSideB, 0);
         },
         1, 0, [](int64_t p) { return p / 1000 == 1 ? StereoFrame{} : recorded(kTagA, 4000, p); },
         4000},
        {"a cell plays its source side with its offset",
         [](Session& s) {
             s.record(1, kSideA, 4000, kTagA);
             s.record(1, kSideB, 4000, kTagB);
             s.loop(0, 4000, true, 4);
             // Cell 2 covers positions 2000 to 2999 and reads side B 100 frames later, so position
             // 2000 plays frame 2100. The highest frame read is 3099, still inside the recorded
             // 4000.
             s.cell(1, 2, kSideB, 100);
         },
         1, 0,
         [](int64_t p) { return p / 1000 == 2 ? ramp(kTagB, p + 100) : recorded(kTagA, 4000, p); },
         4000},
        {"an unordered active loop keeps the cells off, as the render does",
         [](Session& s) {
             s.record(0, kSideA, 10'000, kTagA);
             s.record(0, kSideB, kLength, kTagB);
             // With the out point before the in point the region becomes the whole tape. Side B's
             // tape is full, so its ramp would be heard if cell 1 took effect. The write end is
             // the tape length although side A falls silent at 10,000.
             s.loop(6000, 2000, true, 4);
             s.cell(0, 1, kSideB, 0);
         },
         1, 0, [](int64_t p) { return recorded(kTagA, 10'000, p); }, kLength},
        {"the same track twice doubles", [](Session& s) { s.record(0, kSideA, 30'000, kTagA); }, 0,
         0, [](int64_t p) { return recorded(kTagA, 30'000, p) + recorded(kTagA, 30'000, p); },
         30'000},
        {"the same windowed track twice doubles",
         [](Session& s) {
             s.record(0, kSideA, 30'000, kTagA);
             // The loop is inactive, yet the window still repeats within it: position 7000 reads
             // frame 2000. From 10,000 on the tape plays straight, so position 12,000 reads frame
             // 12,000 and the recorded end of 30,000 decides the write end.
             s.loop(0, 10'000, false, 4);
             s.window(0, kSideA, 0, 5000);
         },
         0, 0,
         [](int64_t p) {
             const StereoFrame one =
                 p < 10'000 ? ramp(kTagA, p % 5000) : recorded(kTagA, 30'000, p);
             return one + one;
         },
         30'000},
        {"tracks without tapes leave an empty result", [](Session&) {}, 0, 1,
         [](int64_t) { return StereoFrame{}; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        c.arrange(s);
        const auto result = TrackMergeInput::mix(s.capture(c.a), s.capture(c.b));
        ASSERT_TRUE(result);
        // The length is that of the session's tape in every row, also where nothing was recorded
        // and the write end is 0.
        EXPECT_EQ(result->length(), kLength);
        EXPECT_EQ(result->sampleRate(), kRate);
        EXPECT_EQ(result->writeEnd(), c.writeEnd);
        expectFrames(*result, c.expected);
    }
}

TEST(TrackMergeInput, ResultHasExactlyTheTapeLength) {
    // 27 frames at 48 kHz: a length in seconds would come back a frame short.
    Session s(27);
    s.record(0, kSideA, 27, kTagA);
    const auto result = TrackMergeInput::mix(s.capture(0), s.capture(0));
    EXPECT_EQ(result->length(), 27);
    EXPECT_EQ(result->writeEnd(), 27);
    // The last frame holds 27 + 27 = 54 on the left. A result one frame short would lose exactly
    // this one.
    EXPECT_EQ(frameOf(*result, 26), ramp(kTagA, 26) + ramp(kTagA, 26));
}

TEST(TrackMergeInput, AddRendersIntoATapeAndOnlyRaisesItsWriteEnd) {
    Session s(1000);
    s.record(0, kSideA, 300, kTagA);
    // With a window, the rendered length is the larger of the recorded end (300) and the loop end
    // (400). The window's 100 frames repeat up to there.
    s.window(0, kSideA, 0, 100);
    s.loop(0, 400, false, 4);
    TapeBuffer tape(kRate, TapeBuffer::Frames{1000});
    // Existing content and a write end beyond the 400 rendered frames: the sample must be added to
    // rather than replaced, and the 700 must not be lowered.
    tape.setSample(0, 1.0f);
    tape.setWriteEnd(700);
    s.capture(0).add(tape);
    EXPECT_EQ(tape.writeEnd(), 700);
    // The left channel becomes 1 + 1 = 2, and the right one takes the ramp's -1.
    EXPECT_EQ(frameOf(tape, 0), ramp(kTagA, 0) + StereoFrame(1.0f, 0.0f));
    // Position 399 is 99 frames into the fourth pass of the window.
    EXPECT_EQ(frameOf(tape, 399), ramp(kTagA, 99));
    EXPECT_EQ(frameOf(tape, 400), StereoFrame{}); // past n = max(300, 400)

    // A shorter tape takes only what fits.
    TapeBuffer shorter(kRate, TapeBuffer::Frames{150});
    s.capture(0).add(shorter);
    EXPECT_EQ(shorter.writeEnd(), 150);
    // Position 149 is frame 49 of the second pass, the last frame that fits into 150.
    EXPECT_EQ(frameOf(shorter, 149), ramp(kTagA, 49));
}

// Random short configurations: windows, cells with sources and offsets, absent
// sides, loops in and out of order. The merge must hold, frame by frame, what
// the render's read mapping reads for each track, up to the track's end.
TEST(TrackMergeInput, MergedAudioIsWhatTheRenderReads) {
    // The fixed seed makes one build repeat the same rounds, so the round number in a failure
    // message is enough to find the configuration again.
    std::mt19937 gen(20261214);
    auto between = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(gen);
    };
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(gen); };
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);

    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const int64_t length = between(40, 300);
        Session s(length);
        // The two points are drawn independently, so some loops are reversed or empty. In about
        // one round in ten there are 200 divisions: a loop of 100 frames then gives each cell half
        // a frame, which tests the rounding of cell borders.
        s.loop(between(0, length), between(0, length), chance(0.6),
               chance(0.1) ? 200 : between(1, 8));
        for (int64_t track : {0, 1}) {
            s.transport.trackSide.store(track, between(0, 1));
            for (int64_t side : {kSideA, kSideB}) {
                if (chance(0.75)) {
                    TapeBuffer& tape = s.tape(track, side);
                    // Noise goes into the whole tape before a random write end is set. Reads past
                    // that end therefore meet real samples, and a wrong cut-off is not hidden by
                    // silence.
                    for (int64_t i = 0; i < tape.count(); ++i)
                        tape.setSample(i, sample(gen));
                    tape.setWriteEnd(between(0, length));
                }
                if (chance(0.5))
                    s.window(track, side, between(-20, length + 20), between(0, length));
            }
            if (chance(0.3)) continue; // no cells set
            for (int64_t cell = 0; cell < TransportState::kCellsPerTrack; ++cell) {
                // Offsets reach 10 frames beyond a full tape length in both directions, so reads
                // must be held at either end of the tape.
                const int64_t offset = chance(0.5) ? 0 : between(-length - 10, length + 10);
                s.cell(track, cell, between(-1, 1), offset);
            }
        }
        const TrackMergeInput a = s.capture(1);
        const TrackMergeInput b = s.capture(0);
        const auto result = TrackMergeInput::mix(a, b);

        const auto snap = s.transport.snapshot();
        const ReadMapping mapping(snap);
        // A plain track ends at its recorded end; one with windows or cells
        // at the loop end or the last recorded frame of any side.
        auto frames = [&](const TrackMergeInput& input, int64_t track) {
            if (!input.usesReference()) {
                // Without windows or cells, just the tape on the current side counts, and a track
                // that has no tape there contributes 0 frames.
                const auto& own = s.slots[TapeSlots::slotIndex(snap.trackSide.load(track), track)];
                return own ? own->writeEnd() : 0;
            }
            // Both sides are taken into account, because a cell may play the side that is not
            // current.
            int64_t recordedEnd = 0;
            for (int64_t side : {kSideA, kSideB})
                if (const auto& t = s.slots[TapeSlots::slotIndex(side, track)])
                    recordedEnd = std::max(recordedEnd, t->writeEnd());
            return std::min(std::max(recordedEnd, mapping.regionEnd()), length);
        };
        // Indexed by track number. Track 1 was captured as a and track 0 as b, hence the reversed
        // order here.
        const int64_t ends[] = {frames(b, 0), frames(a, 1)};
        auto played = [&](int64_t track, int64_t p) {
            // Beyond the track's end the merge writes nothing, even where the mapping would still
            // find noise on the tape, so the comparison has to cut off first.
            if (p >= ends[track]) return StereoFrame{};
            // The position is first placed in the loop region, then mapped to a slot and a frame
            // of the track. That is the path the render takes, so both stay in step.
            const TapeFrame read = mapping.trackFrame(snap, track, mapping.place(p));
            const auto& tape = s.slots[read.slot];
            return tape ? frameOf(*tape, read.frame) : StereoFrame{};
        };
        EXPECT_EQ(result->writeEnd(), std::max(ends[0], ends[1]));
        expectFrames(*result, [&](int64_t p) { return played(0, p) + played(1, p); });
    }
}

} // namespace
} // namespace kr
