/*
 * Checks how the tape commands of Actions treat a reference window, the stretch of tape that the
 * cells of a loop replay. Most rows put a loop, a window and a head over a tape whose samples
 * encode their own frame number, run one command, and tell from the samples where each frame was
 * copied from. The commands that write tape share one case type and one runner, which also
 * compares the window, the write end and the loop out. Commands that only move windows or cell
 * offsets have smaller tables that look at the transport alone. The last test repeats the writing
 * commands while the tapes are held, and again with no tape in slot 0.
 */
#include "State/Actions.h"
#include "support/LooperRig.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace kr {
namespace {

using test::rampTape;
using Looper = test::LooperRig;

// Frame f of a tagged tape holds f + 0.5 on the left and the negative of that on the right. The
// half keeps frame 0 apart from silence.
constexpr float kTag = 0.5f;

struct Window {
    bool on;
    int64_t start;
    int64_t length;

    bool operator==(const Window&) const = default;
};

// Lets a failed comparison print a window readably: {true, 300, 700} comes out as "on 300+700".
std::ostream& operator<<(std::ostream& out, const Window& w) {
    return out << (w.on ? "on " : "off ") << w.start << "+" << w.length;
}

// Reads slot 0 only, the slot that run() puts its tape in.
Window windowOf(const TransportState& t) {
    return {t.trackRefOn.load(0), t.trackRefStart.load(0), t.trackRefLen.load(0)};
}

void setWindow(TransportState& t, Window w) {
    t.trackRefOn.store(0, w.on);
    t.trackRefStart.store(0, w.start);
    t.trackRefLen.store(0, w.length);
}

void setLoop(TransportState& t, int64_t in, int64_t out, bool active) {
    t.loopIn = in;
    t.loopOut = out;
    t.loopActive = active;
}

// Frames first...first + count − 1 of `tape` hold what the tagged tape held at
// source(f); the first frame that does not is reported.
void expectFrames(const TapeBuffer& tape, int64_t first, int64_t count,
                  const std::function<int64_t(int64_t)>& source) {
    // A count of 0 passes without calling `source`, which the cases that change nothing rely on.
    for (int64_t f = first; f < first + count; ++f) {
        // Frame numbers of a few thousand plus one half are exact in a float, so the samples can
        // be compared without a tolerance.
        const float expected = static_cast<float>(source(f)) + kTag;
        if (tape.sample(2 * f) != expected || tape.sample(2 * f + 1) != -expected) {
            // Taking the tag off turns the sample back into the frame number it was copied from,
            // so the message shows both the actual and the wanted origin.
            ADD_FAILURE() << "frame " << f << " holds " << tape.sample(2 * f) - kTag
                          << ", expected old frame " << source(f);
            return;
        }
    }
}

int64_t same(int64_t f) {
    return f;
}

// A loop region, a window and a head over a tagged tape.
struct Given {
    int64_t tapeLength = test::kRigTapeLength;
    int64_t loopIn = 0;
    int64_t loopOut = 8000;
    bool loopActive = true;
    Window window{};
    int64_t head = 0;
    // The write end the tape starts with. The ramp itself fills the whole tape, and 1,000 lies
    // below every write end a successful edit leaves in these tables, so a moved write end shows.
    int64_t recorded = 1000;
};

struct EditCase {
    const char* name;
    Given given;
    void (Actions::*command)();
    // Frames that change, and where their material comes from; every other frame stays.
    int64_t first;
    int64_t count;
    // Maps a frame of the edited tape to the frame that held the material before the command ran.
    std::function<int64_t(int64_t)> source;
    Window windowAfter;
    int64_t writeEndAfter;
    // Left empty, it means the loop out must still be the one in `given`.
    std::optional<int64_t> loopOutAfter = std::nullopt;
};

void run(const EditCase& c) {
    SCOPED_TRACE(c.name);
    Looper l(c.given.tapeLength);
    TransportState& t = l.transport;
    auto tape = rampTape(kTag, c.given.tapeLength, c.given.recorded);
    l.slots.install(0, tape);
    setLoop(t, c.given.loopIn, c.given.loopOut, c.given.loopActive);
    setWindow(t, c.given.window);
    t.headPos = c.given.head;

    (l.actions.*c.command)();

    // The three ranges together cover the whole tape, so a stray write outside the expected frames
    // is caught too. With first and count both 0, the last range alone checks every frame.
    expectFrames(*tape, 0, c.first, same);
    expectFrames(*tape, c.first, c.count, c.source);
    expectFrames(*tape, c.first + c.count, c.given.tapeLength - c.first - c.count, same);
    EXPECT_EQ(windowOf(t), c.windowAfter);
    EXPECT_EQ(tape->writeEnd(), c.writeEndAfter);
    EXPECT_EQ(t.loopOut, c.loopOutAfter.value_or(c.given.loopOut));
}

// A window's length sets the cell length. With 2,000-frame cells and the head at 500, cell
// 0...1,999 is copied to 2,000...3,999 and the new window {0, 4000} spans both cells. At 7,500 the
// head is in the last cell, so the target wraps to the first one and the window becomes the whole
// region.
TEST(ActionsTapeRefTest, EatCopiesWhatTheCellPlaysOverTheNextCell) {
    // In the overlapping case the window 1,000...2,999 is copied to 2,000...3,999. Frame 3,000
    // must receive old frame 2,000; a plain forward copy in place would already have replaced that
    // frame with old frame 1,000.
    const EditCase cases[] = {
        {"no window: the region's one cell onto itself",
         {.loopActive = false, .head = 3000},
         &Actions::eat,
         0,
         8000,
         same,
         {true, 0, 8000},
         8000},
        {"head 500: the first cell over the second",
         {.window = {true, 0, 2000}, .head = 500},
         &Actions::eat,
         2000,
         2000,
         [](int64_t f) { return f - 2000; },
         {true, 0, 4000},
         4000},
        {"head 7,500: the last cell, as heard through the window, over the first",
         {.window = {true, 0, 2000}, .head = 7500},
         &Actions::eat,
         0,
         2000,
         [](int64_t f) { return f; },
         {true, 0, 8000},
         2000},
        {"a window that overlaps the next cell plays what it held before",
         {.window = {true, 1000, 2000}, .head = 500},
         &Actions::eat,
         2000,
         2000,
         [](int64_t f) { return f - 1000; },
         {true, 0, 4000},
         4000},
        {"a cell inside a loop 2,000...6,000",
         {.loopIn = 2000, .loopOut = 6000, .window = {true, 2000, 1000}, .head = 3200},
         &Actions::eat,
         4000,
         1000,
         [](int64_t f) { return f - 2000; },
         {true, 3000, 2000},
         5000},
    };
    for (const EditCase& c : cases)
        run(c);
}

TEST(ActionsTapeRefTest, FlattenWritesWhatTheWindowPlays) {
    // The window repeats across the region: with start 2,000 and length 2,000, frame 5,000
    // receives 2,000 + 5,000 % 2,000 = 3,000. In the third case frame 1,600 would read 7,500 + 600
    // = 8,100, past the tape, and gets 7,999 instead. Afterwards the window is off but keeps its
    // start and length, and the write end is the loop out, even for an inactive loop.
    const EditCase cases[] = {
        {"window 2,000...3,999 over 0...8,000",
         {.window = {true, 2000, 2000}},
         &Actions::flatten,
         0,
         8000,
         [](int64_t f) { return 2000 + f % 2000; },
         {false, 2000, 2000},
         8000},
        {"a window overlapping the frames it is written to",
         {.window = {true, 1000, 2000}},
         &Actions::flatten,
         0,
         8000,
         [](int64_t f) { return 1000 + f % 2000; },
         {false, 1000, 2000},
         8000},
        {"only the loop region; a window reaching past the tape holds the last frame",
         {.loopIn = 1000, .loopOut = 5000, .loopActive = false, .window = {true, 7500, 1000}},
         &Actions::flatten,
         1000,
         4000,
         [](int64_t f) { return std::min<int64_t>(7500 + (f - 1000) % 1000, 7999); },
         {false, 7500, 1000},
         5000},
        {"no window: nothing",
         {.window = {false, 2000, 2000}},
         &Actions::flatten,
         0,
         0,
         same,
         {false, 2000, 2000},
         1000},
    };
    for (const EditCase& c : cases)
        run(c);
}

TEST(ActionsTapeRefTest, RefExtendAppendsOneMoreLengthAndExtendsTheLoop) {
    // The copy lands at the loop out and is cut at the tape end: 4,000 frames after 4,000 on a
    // 6,000-frame tape leave room for 2,000. With a window on, its own frames are the material, so
    // 3,000...4,999 go to 4,000...5,999, and frame 5,000 must get old frame 4,000 although that
    // frame is overwritten as well.
    const EditCase cases[] = {
        {"L = 10,000: the region copied after it, replayed by a new window",
         {.tapeLength = 10000, .loopOut = 4000},
         &Actions::refExtend,
         4000,
         4000,
         [](int64_t f) { return f - 4000; },
         {true, 0, 4000},
         7999 + 1,
         8000},
        {"L = 6,000: as much as fits",
         {.tapeLength = 6000, .loopOut = 4000},
         &Actions::refExtend,
         4000,
         2000,
         [](int64_t f) { return f - 4000; },
         {true, 0, 4000},
         6000,
         6000},
        {"a window is copied raw and left as it is, even where it overlaps",
         {.tapeLength = 10000, .loopOut = 4000, .window = {true, 3000, 2000}},
         &Actions::refExtend,
         4000,
         2000,
         [](int64_t f) { return f - 1000; },
         {true, 3000, 2000},
         6000,
         6000},
        {"no room after the region: nothing",
         {.tapeLength = 8000, .loopOut = 8000},
         &Actions::refExtend,
         0,
         0,
         same,
         {false, 0, 0},
         1000},
    };
    for (const EditCase& c : cases)
        run(c);
}

// Tested apart from the table because run() does not look at loopActive.
TEST(ActionsTapeRefTest, RefExtendActivatesTheLoop) {
    Looper l(10000);
    l.slots.install(0, rampTape(kTag, 10000));
    setLoop(l.transport, 0, 4000, false);
    l.actions.refExtend();
    EXPECT_TRUE(l.transport.loopActive);
}

TEST(ActionsTapeRefTest, WindowCommandsMoveTheWindowAndCells) {
    struct Case {
        const char* name;
        Given given;
        // A function instead of a member pointer, so that a case can pass arguments or chain
        // several commands.
        std::function<void(Actions&)> when;
        Window windowAfter;
    };
    // chew keeps the half that the head is in. Without a window it starts from the region:
    // 0...7,999 with the head at 6,000 gives {4000, 4000}, and a second chew at 6,500 gives {6000,
    // 2000}. A head at 1,900 before a region starting at 2,000 counts as 900 within the
    // 1,000-frame window, hence the second half. A slipped start is not clamped: 1,000 − 4,000 =
    // −3,000.
    const Case cases[] = {
        {"chew without a window halves the region",
         {.window = {false, 0, 0}, .head = 6000},
         [](Actions& a) { a.chew(); },
         {true, 4000, 4000}},
        {"chew twice",
         {.window = {false, 0, 0}, .head = 6000},
         [](Actions& a) {
             a.chew();
             a.seek(6500);
             a.chew();
         },
         {true, 6000, 2000}},
        {"chew a window of one frame: nothing",
         {.window = {true, 300, 1}, .head = 6000},
         [](Actions& a) { a.chew(); },
         {true, 300, 1}},
        {"chew with the head before the region",
         {.loopIn = 2000, .loopOut = 6000, .window = {true, 2000, 1000}, .head = 1900},
         [](Actions& a) { a.chew(); },
         {true, 2500, 500}},
        {"pop keeps start and length",
         {.window = {true, 300, 700}},
         [](Actions& a) { a.popReference(); },
         {false, 300, 700}},
        {"slip back one length",
         {.window = {true, 1000, 4000}},
         [](Actions& a) { a.slipRef(-1); },
         {true, -3000, 4000}},
        {"slip with the window off: nothing",
         {.window = {false, 1000, 4000}},
         [](Actions& a) { a.slipRef(1); },
         {false, 1000, 4000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Looper l;
        setLoop(l.transport, c.given.loopIn, c.given.loopOut, c.given.loopActive);
        setWindow(l.transport, c.given.window);
        l.transport.headPos = c.given.head;
        c.when(l.actions);
        EXPECT_EQ(windowOf(l.transport), c.windowAfter);
    }
}

TEST(ActionsTapeRefTest, SlipCellMovesTheCellUnderTheHead) {
    struct Case {
        const char* name;
        bool loopActive;
        Window window;
        int64_t steps;
        int64_t offsetOfCell2;
    };
    // The step is a cell, 8,000 / 4 = 2,000 frames, or the window length if a window is on: −2 ×
    // 500 = −1,000.
    const Case cases[] = {
        {"by a cell", true, {false, 0, 0}, 1, 2000},
        {"by a window length", true, {true, 100, 500}, -2, -1000},
        {"not without an active loop", false, {false, 0, 0}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Looper l;
        setLoop(l.transport, 0, 8000, c.loopActive);
        l.transport.loopDivisions = 4;
        setWindow(l.transport, c.window);
        // 5,000 / 2,000 puts the head in cell 2; cell 0 is checked below to show that its
        // neighbours are not slipped along.
        l.transport.headPos = 5000;
        l.actions.slipCellRef(c.steps);
        EXPECT_EQ(l.transport.cellRefOffset.load(0, 2), c.offsetOfCell2);
        EXPECT_EQ(l.transport.cellRefOffset.load(0, 0), 0);
    }
}

TEST(ActionsTapeRefTest, TapeWritesNeedATapeAndAreRefusedWhileTheTapesAreHeld) {
    for (auto command :
         {&Actions::eat, &Actions::flatten, &Actions::refExtend, &Actions::normalizeTrack}) {
        Looper held;
        auto tape = rampTape(kTag, test::kRigTapeLength, 1000);
        held.slots.install(0, tape);
        setLoop(held.transport, 0, 4000, true);
        setWindow(held.transport, {true, 1000, 1000});
        // The hold lasts as long as this object, so it has to be a named variable that outlives
        // the command.
        const TapeHold hold = held.actions.holdTapes();
        (held.actions.*command)();
        expectFrames(*tape, 0, test::kRigTapeLength, same);
        EXPECT_EQ(tape->writeEnd(), 1000);
        // The parentheses keep the preprocessor from splitting the braced list at its commas into
        // extra macro arguments.
        EXPECT_EQ(windowOf(held.transport), (Window{true, 1000, 1000}));
        EXPECT_EQ(held.transport.loopOut, 4000);

        Looper missing;
        missing.slots.install(0, nullptr);
        setLoop(missing.transport, 0, 4000, true);
        setWindow(missing.transport, {true, 1000, 1000});
        (missing.actions.*command)();
        // With no tape to compare, the window and the loop out show that the command gave up
        // before touching the transport.
        EXPECT_EQ(windowOf(missing.transport), (Window{true, 1000, 1000}));
        EXPECT_EQ(missing.transport.loopOut, 4000);
    }
}

} // namespace
} // namespace kr
