/*
 * Checks, with tables of cases, how ReadMapping turns a head position into a tape slot and frame.
 * The first test goes the way the render does: it arranges a transport, takes a snapshot, places
 * the head and maps one track. The other two build the mapping from bare loop fields, one to check
 * the region that windows repeat in, one to check how far a reading stays a plain rise or hold
 * before it must be mapped again.
 */
#include "Audio/ReadMapping.h"

#include <functional>
#include <gtest/gtest.h>

namespace kr {
namespace {

// Longer than the loops ending at 1000, so heads past a loop still lie on the tape. Clamped reads
// land on its last frame, 1999.
constexpr int64_t kMappedTapeLength = 2000;

// The expected slot carries the side as well as the track: track 2 on side 1 is slot 256 + 2.
struct MappingCase {
    const char* name;
    std::function<void(TransportState&)> arrange;
    int64_t track;
    int64_t head;
    TapeFrame expected;
};

// The index combines side and track, so the two sides of one track can hold different windows.
void window(TransportState& t, int64_t side, int64_t track, int64_t start, int64_t length) {
    const int64_t r = side * t.slotCapacity + track;
    t.trackRefOn.store(r, true);
    t.trackRefStart.store(r, start);
    t.trackRefLen.store(r, length);
}

// Always activates the loop; cases that need an inactive one set loopOut themselves.
void loop(TransportState& t, int64_t in, int64_t out, int64_t divisions) {
    t.loopIn = in;
    t.loopOut = out;
    t.loopActive = true;
    t.loopDivisions = divisions;
}

// Source 0 or 1 names a side regardless of the one the track plays. Cases that only test an offset
// pass -1 and expect the track's own side.
void cell(TransportState& t, int64_t track, int64_t cell, int64_t source, int64_t offset) {
    t.cellRefSource.store(track, cell, source);
    t.cellRefOffset.store(track, cell, offset);
}

// A window repeats from the region start: head 250 with start 100 and length 100 gives 100 + 250 %
// 100 = 150. Cells divide the loop evenly, at least one frame each, and the index is limited at
// both ends: 1000 / 200 = 5 frames, so head 995 is in cell 199 and uses entry 127. Without an
// active loop entry 0 still applies, hence 900 + 9 = 909.
TEST(ReadMapping, MapsTrackAndHeadToTapeAndFrame) {
    const MappingCase cases[] = {
        {"plain track reads the head", [](TransportState&) {}, 3, 500, {3, 500}},
        {"window repeats inside the region",
         // clang-format off
         [](TransportState& t) { loop(t, 0, 1000, 4); window(t, 0, 0, 100, 100); }, 0, 250,
         {0, 150}},
        {"window holds for an inactive loop",
         [](TransportState& t) { t.loopOut = 1000; window(t, 0, 0, 100, 100); }, 0, 999, {0, 199}},
        {"window off outside the region",
         [](TransportState& t) { loop(t, 0, 1000, 4); window(t, 0, 0, 100, 100); }, 0, 1000,
         {0, 1000}},
        {"unordered loop: the whole tape is the region",
         [](TransportState& t) { t.loopIn = 1500; t.loopOut = 100; window(t, 0, 0, 10, 50); }, 0,
         1999, {0, 59}},
        {"zero window length counts as one",
         [](TransportState& t) { window(t, 0, 0, 700, 0); }, 0, 1234, {0, 700}},
        {"window past the tape is clamped",
         [](TransportState& t) { window(t, 0, 0, 5000, 10); }, 0, 3, {0, kMappedTapeLength - 1}},
        {"the window of the current side counts",
         [](TransportState& t) { t.trackSide.store(2, 1); window(t, 0, 2, 10, 10),
                                 window(t, 1, 2, 40, 10); },
         2, 5, {256 + 2, 45}},
        {"cell source picks side B",
         [](TransportState& t) { loop(t, 0, 1000, 4); cell(t, 1, 2, 1, 0); }, 1, 600,
         {256 + 1, 600}},
        {"cell source A on a track playing side B",
         [](TransportState& t) { t.trackSide.store(0, 1); loop(t, 0, 1000, 4),
                                 cell(t, 0, 0, 0, 0); },
         0, 10, {0, 10}},
        {"cell offset before the tape reads frame 0",
         [](TransportState& t) { loop(t, 0, 1000, 4); cell(t, 0, 0, -1, -5000); }, 0, 100,
         {0, 0}},
        {"cell offset past the tape reads the last frame",
         [](TransportState& t) { cell(t, 0, 0, -1, 1900); }, 0, 150, {0, kMappedTapeLength - 1}},
        {"offset applies after the window",
         [](TransportState& t) { loop(t, 0, 1000, 1); window(t, 0, 0, 100, 100),
                                 cell(t, 0, 0, -1, 7); },
         0, 305, {0, 112}},
        {"last cell runs to the loop end and beyond",
         [](TransportState& t) { loop(t, 0, 1000, 3); cell(t, 0, 2, -1, 1); }, 0, 1500,
         {0, 1501}},
        {"heads before the loop use cell 0",
         [](TransportState& t) { loop(t, 500, 1000, 4); cell(t, 0, 0, -1, 3); }, 0, 20, {0, 23}},
        {"cells off without an active loop",
         [](TransportState& t) { t.loopOut = 1000; cell(t, 0, 0, -1, 9); cell(t, 0, 3, -1, 1); },
         0, 900, {0, 909}},
        {"cells beyond 128 use the last entry",
         [](TransportState& t) { loop(t, 0, 1000, 200); cell(t, 0, 127, -1, -2); }, 0, 995,
         {0, 993}},
        {"loop shorter than its divisions: cells of one frame",
         [](TransportState& t) { loop(t, 0, 3, 8); cell(t, 0, 2, -1, 100); }, 0, 2, {0, 102}},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new transport for each case keeps one arrangement from leaking into the next.
        TransportState transport(kMappedTapeLength, 48000);
        c.arrange(transport);
        // Must follow arrange, because the mapping and trackFrame both read this copy.
        const auto snap = transport.snapshot();
        const ReadMapping mapping(snap);
        // The place depends on the head alone; the track's side, window and cell come from the
        // snapshot.
        const TapeFrame got = mapping.trackFrame(snap, c.track, mapping.place(c.head));
        EXPECT_EQ(got.slot, c.expected.slot);
        EXPECT_EQ(got.frame, c.expected.frame);
    }
}

// An end past the tape is cut to its length, 5000 to 2000. A reversed or empty loop gives the
// whole tape instead of an empty region.
TEST(ReadMapping, RegionIsTheOrderedLoopWithinTheTape) {
    struct Region {
        int64_t loopIn, loopOut, start, end;
    };
    for (auto [in, out, start, end] : {Region{100, 900, 100, 900}, Region{100, 5000, 100, 2000},
                                       Region{900, 100, 0, 2000}, Region{0, 0, 0, 2000}}) {
        // The loop is inactive throughout: the region depends on its bounds, not on whether it is
        // on.
        const ReadMapping mapping(in, out, false, 4, kMappedTapeLength);
        EXPECT_EQ(mapping.regionStart(), start);
        EXPECT_EQ(mapping.regionEnd(), end);
    }
}

// A run ends at the nearest border ahead: limit, tape edge, window wrap, region edge or cell edge.
// With offset -500, head 100 would read frame -400, so frame 0 holds for 400 frames; from head 500
// the reading rises for the remaining 1500.
TEST(ReadMapping, RunsRiseOrHoldUntilTheMappingChanges) {
    struct RunCase {
        const char* name;
        int64_t loopIn, loopOut;
        bool loopActive;
        int64_t divisions;
        RefWindow window;
        // The limit is a head position, not a length: head 3 with limit 50 leaves 47 frames.
        int64_t head, offset, limit;
        // First tape frame, number of frames, then true for rising or false for holding.
        ReadRun expected;
    };
    constexpr RefWindow kNoWindow{};
    // Covers frames 100 to 199. From region start 0, head 250 reads 150 and has 50 frames left
    // before the wrap.
    constexpr RefWindow kWindow{.on = true, .start = 100, .length = 100};
    const RunCase cases[] = {
        // clang-format off
        {"offset before the tape holds frame 0", 0, kMappedTapeLength, false, 4, kNoWindow, 100, -500,
         kMappedTapeLength, {0, 400, false}},
        {"then rises from frame 0 to the tape end", 0, kMappedTapeLength, false, 4, kNoWindow, 500, -500,
         kMappedTapeLength, {0, 1500, true}},
        {"a rising run stops at the tape end", 0, kMappedTapeLength, false, 4, kNoWindow, 0, 300,
         kMappedTapeLength, {300, 1700, true}},
        {"after it the last frame holds", 0, kMappedTapeLength, false, 4, kNoWindow, 1700, 300,
         kMappedTapeLength, {kMappedTapeLength - 1, 300, false}},
        {"an offset of a whole tape holds", 0, 1000, true, 4, kNoWindow, 3, 2500, 50,
         {kMappedTapeLength - 1, 47, false}},
        {"the window wraps", 0, 1000, false, 4, kWindow, 250, 0, kMappedTapeLength, {150, 50, true}},
        {"the region starts", 500, 1000, false, 4, kWindow, 0, 0, kMappedTapeLength, {0, 500, true}},
        {"the region ends", 500, 1000, false, 4, {true, 100, 400}, 950, 0, kMappedTapeLength,
         {150, 50, true}},
        {"the next cell begins", 0, 1000, true, 4, kNoWindow, 10, 0, kMappedTapeLength,
         {10, 240, true}},
        {"before the loop the loop start ends it", 500, 1000, true, 4, kNoWindow,
         20, 0, kMappedTapeLength, {20, 480, true}},
        {"the last cell runs on past the loop", 0, 1000, true, 4, kNoWindow, 1000, 0, kMappedTapeLength,
         {1000, 1000, true}},
        {"cells beyond 128 still end", 0, 1000, true, 200, kNoWindow, 702, 0, kMappedTapeLength,
         {702, 3, true}},
        {"a window past the tape holds the last frame", 0, 1000, false, 4,
         {true, 5000, 10}, 3, 0, kMappedTapeLength, {kMappedTapeLength - 1, 7, false}},
        // clang-format on
        {"the limit ends it", 0, kMappedTapeLength, false, 4, kNoWindow, 0, 0, 10, {0, 10, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadMapping mapping(c.loopIn, c.loopOut, c.loopActive, c.divisions,
                                  kMappedTapeLength);
        // The offset comes straight from the case, so cells matter here only as borders. With 200
        // divisions they are 5 frames long, and head 702 runs 3 frames to 705, although cells that
        // far along share the last entry.
        EXPECT_EQ(mapping.run(mapping.place(c.head), c.window, c.offset, c.limit), c.expected);
    }
}

} // namespace
} // namespace kr
