/*
 * Checks the transport header in two ways. The tag, time, pip and level functions are tested as
 * plain calculations over a table of staged states, with the expected text and colour written out.
 * The built widget is then resized, clicked or given a changed state, and read back through its
 * child buttons and labels. State changes reach the labels only when the event loop turns, so
 * those tests process events between a write and a check. A state is declared before the header
 * that refers to it, so it outlives that header.
 */
#include "KorvalinMode/KRHeader.h"

#include "Kit/ManualFrameClock.h"
#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "KorvalinMode/KRColor.h"
#include "KorvalinMode/KRPalette.h"
#include "KorvalinMode/KRPanPips.h"
#include "KorvalinMode/KRWordmark.h"
#include "KorvalinMode/KorvalinAboutView.h"
#include "State/LooperState.h"
#include "Theme/VX.h"
#include "Views/QtTestApp.h"
#include "support/Eventually.h"
#include "support/ScopedDefaults.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace kr {
namespace {

// Searches all descendants and takes the first whose tooltip matches exactly, so the full wording,
// key hint included, is part of what the tests pin. Null means no such button, which the last
// check of ToolButtonsFlipThePanelSwitches relies on.
QAbstractButton* buttonWithTip(QWidget& parent, const QString& tip) {
    for (auto* button : parent.findChildren<QAbstractButton*>())
        if (button->toolTip() == tip) return button;
    return nullptr;
}

// Brings the widget to its final geometry at this width. Activating the layout applies it at once
// instead of on a later layout request, and the event turn then delivers what the resize and show
// posted. The widget must already have a layout.
void settle(QWidget& widget, int width) {
    widget.resize(width, 40);
    widget.show();
    widget.layout()->activate();
    QCoreApplication::processEvents();
}

// Compares whole tag lists, so the order of the tags counts as well as their text and colour. The
// full form also carries the pan and the bus tag; the compact form keeps the same tags and drops
// those two.
TEST(KRHeaderTest, LeftTagsFollowTheTransport) {
    test::qtApp();
    const QColor hi = VX::accentHi;
    // The colour expected of the bus tag once its peak is above 0.01.
    const QColor live = QColor::fromRgbF(0.4f, 0.85f, 0.7f);
    struct Case {
        const char* what;
        std::function<void(LooperState&)> stage;
        std::vector<KRTag> tags;
        std::optional<KRTag> bus;
    };
    const Case cases[] = {
        {"recording while playing",
         [](LooperState& s) {
             // Recording wins over playing: REC stands alone, with no PLAY tag beside it.
             s.isPlaying = true;
             s.isRecording = true;
         },
         {{"\u25CF REC", VX::rec}},
         {}},
        {"playing in reverse",
         [](LooperState& s) {
             // Reverse shows twice while playing, in the turned arrow and in the REV tag. When
             // stopped, as in the next case, only REV tells of it.
             s.isPlaying = true;
             s.tapeDir = TapeDirection::reverse;
         },
         {{"\u25C0 PLAY", hi}, {"REV", hi}},
         {}},
        {"stopped in reverse",
         [](LooperState& s) { s.tapeDir = TapeDirection::reverse; },
         {{"\u25A0 STOP", VX::muted}, {"REV", hi}},
         {}},
        {"half speed, loop, overwrite, reference",
         [](LooperState& s) {
             // Several switches at once, to fix the order: transport, speed, loop, overwrite,
             // reference.
             s.isPlaying = true;
             s.tapeSpeed = TapeSpeed::half;
             s.loopActive = true;
             s.overwriteMode = true;
             s.refOn = true;
         },
         {{"\u25B6 PLAY", hi},
          {"\u00BD\u00D7", hi},
          {"LOOP", srgb(KRPalette::loopWash)},
          {"OVR", VX::drop},
          {"REF", srgb(KRPalette::refLine)}},
         {}},
        {"double speed",
         [](LooperState& s) { s.tapeSpeed = TapeSpeed::doubled; },
         {{"\u25A0 STOP", VX::muted}, {"2\u00D7", hi}},
         {}},
        {"bus at exactly 0.01: muted",
         [](LooperState& s) {
             // Slot names are put in upper case and joined by a middle dot: "synth" and "Drums"
             // give SYNTH · DRUMS.
             s.busSlotNames = std::vector<std::string>{"synth", "Drums"};
             // The threshold itself still counts as silent; the next case, at 0.0101, is the first
             // to take the live colour.
             s.busPeak = 0.01f;
         },
         {{"\u25A0 STOP", VX::muted}},
         KRTag{"BUS SYNTH \u00B7 DRUMS", VX::muted}},
        {"bus just above: coloured",
         [](LooperState& s) {
             s.busSlotNames = std::vector<std::string>{"synth"};
             s.busPeak = 0.0101f;
         },
         {{"\u25A0 STOP", VX::muted}},
         KRTag{"BUS SYNTH", live}},
        {"bus input off",
         [](LooperState& s) {
             s.busSlotNames = std::vector<std::string>{"synth"};
             // The slot keeps its name, yet the tag goes: the input switch decides before the
             // names do.
             s.busInputEnabled = false;
         },
         {{"\u25A0 STOP", VX::muted}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LooperState state;
        // Set before staging so that every case has a pan to report. The value -0.5 is exact in a
        // float, so it can be compared for equality.
        state.inputPan = -0.5f;
        c.stage(state);
        const KRHeader header(state, {});
        const KRHeader::Left full = header.left(true);
        EXPECT_EQ(full.tags, c.tags);
        EXPECT_EQ(full.pan, -0.5f);
        EXPECT_EQ(full.bus, c.bus);
        const KRHeader::Left compact = header.left(false);
        EXPECT_EQ(compact.tags, c.tags);
        EXPECT_EQ(compact.pan, std::nullopt);
        EXPECT_EQ(compact.bus, std::nullopt);
    }
}

// The learn and track tags survive in the compact form; the tempo tag is the one that goes.
TEST(KRHeaderTest, RightTagsNameTheLearnTargetTrackAndTempo) {
    test::qtApp();
    const QColor gold = VX::kerfinGold;
    struct Case {
        const char* what;
        std::function<void(LooperState&)> stage;
        std::vector<KRTag> full;
        std::vector<KRTag> compact;
    };
    const Case cases[] = {
        {"nothing to say", [](LooperState&) {}, {}, {}},
        {"learning a known target",
         [](LooperState& s) {
             s.midiLearnActive = true;
             // A known target is shown by its label, LOOP IN, not by its key. An unknown key, as
             // in the next case, adds nothing to MIDI LEARN.
             s.midiLearnTarget = std::string("loopSetIn");
         },
         {{"MIDI LEARN \u00B7 LOOP IN", gold}},
         {{"MIDI LEARN \u00B7 LOOP IN", gold}}},
        {"learning an unknown target",
         [](LooperState& s) {
             s.midiLearnActive = true;
             s.midiLearnTarget = std::string("bogus");
         },
         {{"MIDI LEARN", gold}},
         {{"MIDI LEARN", gold}}},
        {"first of three on side A",
         [](LooperState& s) { s.trackCount = 3; },
         {{"1A / 3", srgb(KRPalette::tracks[0])}},
         {{"1A / 3", srgb(KRPalette::tracks[0])}}},
        {"second of four on side B",
         [](LooperState& s) {
             s.trackCount = 4;
             // Tracks count from zero here and from one in the tag, so 1 reads as 2. The side
             // entry at the same index picks the letter: 0 is A, 1 is B.
             s.activeTrack = 1;
             s.syncedTrackSide = std::vector<int64_t>{0, 1};
         },
         {{"2B / 4", srgb(KRPalette::tracks[1])}},
         {{"2B / 4", srgb(KRPalette::tracks[1])}}},
        {"active track past the side list",
         [](LooperState& s) {
             s.trackCount = 6;
             // With no side entry for index 5 the letter falls back to A. The colour wraps round
             // the palette: index 5 gets the colour of index 1.
             s.activeTrack = 5;
         },
         {{"6A / 6", srgb(KRPalette::tracks[1])}},
         {{"6A / 6", srgb(KRPalette::tracks[1])}}},
        {"active loop of two seconds in four divisions",
         [](LooperState& s) {
             s.sampleRate = 48000;
             s.loopIn = 0;
             // 96000 frames at 48000 a second last 2 s; four beats in 2 s make 120 BPM.
             s.loopOut = 96000;
             s.loopActive = true;
         },
         {{"120.0 BPM \u00B7 1B 4Q", VX::muted}},
         {}},
        {"active loop with bpm 0",
         [](LooperState& s) {
             s.loopIn = 500;
             // An empty loop has no tempo, so the tag is left out even though the loop is active.
             s.loopOut = 500;
             s.loopActive = true;
         },
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LooperState state;
        c.stage(state);
        const KRHeader header(state, {});
        EXPECT_EQ(header.right(true).tags, c.full);
        EXPECT_EQ(header.right(false).tags, c.compact);
    }
}

// These are static functions of their arguments, so no application or widget is set up.
TEST(KRHeaderTest, TimePipsAndWordmarkLevel) {
    struct Time {
        int64_t head, length;
        double rate;
        const char* want;
    };
    // Tenths are shown for the head only. 65 × 48000 + 24000 frames are 65.5 s, hence 1:05.5. With
    // a rate of 0 the frames read as seconds: 90 gives 1:30.0. 5996 frames at 100 are 59.96 s,
    // which must round up into the minute as 1:00.0, not 0:60.0.
    for (const Time& c :
         {Time{65 * 48000 + 24000, 120 * 48000, 48000, "1:05.5 / 2:00"},
          Time{0, 30 * 48000, 48000, "0:00.0 / 0:30"}, Time{90, 600, 0, "1:30.0 / 10:00"},
          Time{5996, 6000, 100, "1:00.0 / 1:00"}}) {
        SCOPED_TRACE(c.want);
        LooperState state;
        state.headPos = c.head;
        state.tapeLength = c.length;
        state.sampleRate = c.rate;
        EXPECT_EQ(KRHeader::timeString(state), QString::fromUtf8(c.want));
    }

    struct Pip {
        float pan;
        int lit;
    };
    // The values fit pan × 3, rounded with halves away from zero, plus 3: -0.5 gives -1.5, then
    // -2, so pip 1. 0.165 gives 0.495 and stays on the middle pip 3, while 0.17 gives 0.51 and
    // lights 4. A pan out of range lands on the end pip.
    for (const Pip& c : {Pip{0, 3}, Pip{-1, 0}, Pip{1, 6}, Pip{-0.5f, 1}, Pip{0.165f, 3},
                         Pip{0.17f, 4}, Pip{-5, 0}}) {
        SCOPED_TRACE(c.pan);
        EXPECT_EQ(KRPanPips::litIndex(c.pan), c.lit);
    }

    struct Level {
        float peak;
        double want;
    };
    // The scale is logarithmic over four decades, 1 + log10(peak) / 4, held within 0 and 1: 0.01
    // gives 1 - 2/4 = 0.5. Zero and negative peaks, which have no logarithm, give 0.
    for (const Level& c : {Level{0, 0}, Level{0.0001f, 0}, Level{0.01f, 0.5}, Level{1, 1},
                           Level{4, 1}, Level{0.00011f, 0.0103}, Level{-1, 0}}) {
        SCOPED_TRACE(c.peak);
        EXPECT_NEAR(KRWordmark::level(c.peak), c.want, 0.001);
    }
}

// The output of a steady tone wavers by a hair from one sync to the next: the
// wordmark settles on a step of 1/256 of its level and stays still instead of
// easing toward every new peak.
TEST(KRHeaderTest, AWaveringSteadyPeakLeavesTheWordmarkStill) {
    test::qtApp();
    KRWordmark wordmark;
    // Both conditions are needed. A level at rest on its old step is already a whole number of
    // 256ths, so it must also lie within half a step of the new peak's level.
    const auto settlesAt = [&](float peak) {
        wordmark.setPeak(peak);
        return test::eventually([&] {
            QCoreApplication::processEvents();
            const double steps = wordmark.shownLevel() * 256;
            return steps == std::round(steps) &&
                   std::abs(wordmark.shownLevel() - KRWordmark::level(peak)) <= 0.5 / 256;
        });
    };
    ASSERT_TRUE(settlesAt(0.5f));
    const double settled = wordmark.shownLevel();
    // A peak of 0.5 has the level 0.9247, or 236.7 steps, and settles on 237. These peaks shift it
    // by far less than a step, so the target stays 237.
    for (const float peak : {0.50001f, 0.49999f, 0.500004f}) {
        wordmark.setPeak(peak);
        QCoreApplication::processEvents();
        EXPECT_EQ(wordmark.shownLevel(), settled) << peak;
    }
    EXPECT_TRUE(settlesAt(0.25f)); // a change that shows
}

// The level eases on the frame clock's frames only, so that the wordmark
// repaints with the stage's frames and never between them.
TEST(KRHeaderTest, TheWordmarkEasesOnFramesOfTheFrameClockOnly) {
    test::qtApp();
    // Declared before the wordmark, which uses it, so that it is destroyed after it.
    ManualFrameClock clock;
    KRWordmark wordmark(nullptr, clock);
    wordmark.setPeak(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(wordmark.shownLevel(), 0) << "nothing moves before a frame";
    clock.advance(0.04);
    EXPECT_GT(wordmark.shownLevel(), 0.5);
    EXPECT_LT(wordmark.shownLevel(), 1);
    clock.advance(0.05);
    EXPECT_EQ(wordmark.shownLevel(), 1);
    EXPECT_FALSE(clock.isRunning()) << "the clock is let go once the level arrives";
}

// Narrows one header step by step and records which alternative each side shows, 0 being the full
// one. The names, the track and the tempo tag are chosen to give both sides something to give up.
TEST(KRHeaderTest, EachSideFallsBackOnItsOwnAsTheHeaderNarrows) {
    test::qtApp();
    // A wide left group and a narrow right one.
    LooperState state;
    state.busSlotNames = std::vector<std::string>{"a long bus slot name", "another long one"};
    state.trackCount = 2;
    state.loopActive = true;
    state.loopIn = 0;
    state.loopOut = 96000;
    state.sampleRate = 48000;
    KRHeader header(state, {});

    struct Step {
        int width;
        int left, right;
    };
    std::vector<Step> seen;
    // Looked up once and read at every width, so these buttons must stay the same objects while
    // the sides change around them.
    const QAbstractButton* wordmark = buttonWithTip(header, QStringLiteral("About Korvalin"));
    const QAbstractButton* library =
        buttonWithTip(header, QStringLiteral("Open the library \u00B7 L"));
    settle(header, 1400);
    const QSize wordmarkSize = wordmark->size();
    for (int width = 1400; width >= 300; width -= 20) {
        settle(header, width);
        seen.push_back({width, header.leftAlternative(), header.rightAlternative()});
        EXPECT_EQ(wordmark->size(), wordmarkSize) << width;
        EXPECT_EQ(library->size(), QSize(28, 28)) << width;
    }
    // Both start full, the left gives up first, then the right steps down twice.
    EXPECT_EQ(seen.front().left, 0);
    EXPECT_EQ(seen.front().right, 0);
    EXPECT_EQ(seen.back().left, 1);
    EXPECT_EQ(seen.back().right, 2);
    // The first width at which each side stepped down, with -1 for not yet. The loop demands a
    // full right side while the left is full; the strict comparison after it also rules out both
    // dropping at the same width.
    int leftDrop = -1, rightDrop = -1;
    for (const Step& s : seen) {
        if (leftDrop < 0 && s.left == 1) leftDrop = s.width;
        if (rightDrop < 0 && s.right >= 1) rightDrop = s.width;
        if (leftDrop < 0) {
            EXPECT_EQ(s.right, 0) << s.width;
        }
    }
    EXPECT_GT(leftDrop, rightDrop);
    // Sides never step back up while narrowing.
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].left, seen[i - 1].left);
        EXPECT_GE(seen[i].right, seen[i - 1].right);
    }
}

TEST(KRHeaderTest, ToolButtonsFlipThePanelSwitches) {
    test::qtApp();
    // Set up before the header, so that the clicks are read back from this store.
    test::ScopedDefaults defaults;
    LooperState state;
    int newSessions = 0;
    KRHeader header(state, {}, [&] { ++newSessions; });

    QAbstractButton* library = buttonWithTip(header, QStringLiteral("Open the library \u00B7 L"));
    QAbstractButton* inputs = buttonWithTip(header, QStringLiteral("Open or collapse inputs"));
    QAbstractButton* plus = buttonWithTip(
        header, QStringLiteral("Keep this session, then start a new one \u00B7 \u2318N"));
    QAbstractButton* wordmark = buttonWithTip(header, QStringLiteral("About Korvalin"));
    // Stops here if a button is missing, as the lines below dereference all four.
    ASSERT_TRUE(library && inputs && plus && wordmark);
    for (QAbstractButton* button : {library, inputs, plus, wordmark})
        EXPECT_EQ(vandrelCursorContextOf(button), VandrelCursorContext::interactive);
    EXPECT_EQ(library->size(), QSize(28, 28));

    // A switch not yet set counts as off: the first click stores true, the second false.
    library->click();
    EXPECT_EQ(defaults.defaults().get<bool>("showLibraryPanel"), true);
    library->click();
    EXPECT_EQ(defaults.defaults().get<bool>("showLibraryPanel"), false);
    inputs->click();
    EXPECT_EQ(defaults.defaults().get<bool>("showInputRouting"), true);
    plus->click();
    EXPECT_EQ(newSessions, 1);

    // Without a callback for new sessions the header has no plus button at all. The cast only
    // meets the helper's signature; the helper just searches.
    const KRHeader bare(state, {});
    EXPECT_EQ(
        buttonWithTip(const_cast<KRHeader&>(bare),
                      QStringLiteral("Keep this session, then start a new one \u00B7 \u2318N")),
        nullptr);
}

TEST(KRHeaderTest, WordmarkOpensTheAboutSheetUntilItCloses) {
    test::qtApp();
    LooperState state;
    KRHeader header(state, {});
    header.show();
    EXPECT_FALSE(header.showAbout());
    buttonWithTip(header, QStringLiteral("About Korvalin"))->click();
    ASSERT_TRUE(header.showAbout());
    EXPECT_TRUE(header.about()->isVisible());
    EXPECT_EQ(header.about()->windowModality(), Qt::WindowModal);
    header.about()->reject();
    // No event loop runs in the test, and processEvents() alone would not carry out a
    // deleteLater(), so deferred deletions are delivered by hand before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(header.showAbout());
}

TEST(KRHeaderTest, HeaderFollowsTheStateOnTheNextTurn) {
    test::qtApp();
    LooperState state;
    KRHeader header(state, {});
    settle(header, 1000);
    // Only labels not hidden within the header count, as it may hold others that are not on show.
    const auto shownTexts = [&] {
        QStringList texts;
        for (auto* label : header.findChildren<QLabel*>())
            if (label->isVisibleTo(&header)) texts << label->text();
        return texts;
    };
    EXPECT_TRUE(shownTexts().contains(QStringLiteral("\u25A0 STOP")));
    // Two writes followed by one turn of the event loop: the header must show the state after
    // both.
    state.isPlaying = true;
    state.isRecording = true;
    QCoreApplication::processEvents();
    EXPECT_TRUE(shownTexts().contains(QStringLiteral("\u25CF REC")));
    EXPECT_FALSE(shownTexts().contains(QStringLiteral("\u25A0 STOP")));
}

TEST(KRHeaderTest, ThePlayingTimeMovesInTheRowsAlreadyBuilt) {
    test::qtApp();
    LooperState state;
    state.sampleRate = 48000;
    state.tapeLength = 48000 * 120;
    state.isPlaying = true;
    KRHeader header(state, {});
    settle(header, 1000);
    // The labels' addresses: an equal list later means that the texts were changed in place and no
    // row was built again.
    const QList<QLabel*> before = header.findChildren<QLabel*>();
    // Searches the tree anew on each call, because the labels found earlier may be gone once the
    // rows are rebuilt.
    const auto shows = [&](const QString& text) {
        return std::ranges::any_of(header.findChildren<QLabel*>(), [&](QLabel* label) {
            return label->isVisibleTo(&header) && label->text() == text;
        });
    };
    // Heads at 0.1 s, 0.2 s and 61 s, so that each step changes the text shown, the last one its
    // minutes too.
    for (int64_t head : {4800, 9600, 48000 * 61}) {
        state.headPos = head;
        QCoreApplication::processEvents();
        EXPECT_TRUE(shows(KRHeader::timeString(state))) << head;
        EXPECT_EQ(header.findChildren<QLabel*>(), before) << head;
    }
    // A tag that comes or goes builds the rows again.
    state.isRecording = true;
    QCoreApplication::processEvents();
    EXPECT_TRUE(shows(QStringLiteral("\u25CF REC")));
    EXPECT_TRUE(shows(KRHeader::timeString(state)));
}

} // namespace
} // namespace kr
