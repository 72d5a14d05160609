/*
 * Feeds command lines to ViewTerminalView::execute without building a widget and checks what each
 * appends to the log, how it changes the tuning and whether it persists. The fixture's run()
 * returns just the lines added by one call, so tests compare an echo and its answer with literal
 * text. Further tests work on TerminalState directly: the log's length limit, history browsing and
 * Tab completion. The quit test alone needs a Qt application, because it closes a real window.
 */
#include "Views/QtTestApp.h"
#include "Views/Terminal/TerminalState.h"
#include "Views/Terminal/ViewTerminalView.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace kr {
namespace {

using Lines = std::vector<std::string>;

// The status line for the initial tuning; rows that leave the values alone, or set them to what
// they were, expect it.
const std::string kStatus = "blockx=4 blocky=4 meter=4 grid=128 waveform=full floor=-35.0dB";

// A fresh terminal and tuning; runs lines and reports what they appended.
class TerminalCommandsTest : public testing::Test {
protected:
    // Returns what this line added by remembering the old log length. That works only while the
    // log grows: `clear` shortens it, and at the 220-line limit old lines drop off the front, so
    // the offset would no longer mark the first new line.
    Lines run(const std::string& line) {
        const size_t before = state.output.get().size();
        // The callback counts persists, so a test can tell a stored change from a line that was
        // only answered.
        ViewTerminalView::execute(line, state, tuning, [this] { ++persisted; });
        const Lines& after = state.output.get();
        return Lines(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
    }

    TerminalState state;
    ViewTuningState tuning;
    int persisted = 0;
};

// An accepted setting persists once, even if the value stays the same, while a rejected or
// read-only line never does. Command words match in any case, and an unknown one is reported in
// lower case. Numbers out of range are clamped instead of refused: mixer_grid 8 gives 16 and 9999
// gives 512, while wave_floor 12 gives 0.0 and -200 gives -96.0.
TEST_F(TerminalCommandsTest, EveryLineIsEchoedAndAnsweredOnce) {
    struct Case {
        const char* line;
        std::string answer; // none for the bare echo
        int persists;
    };
    // Builds the expected status line. Both block sizes share one argument because px_quantize and
    // the presets set them alike. The meter has its own, since its upper limit is lower:
    // px_quantize 30 gives blocks of 30 but a meter of 24, and 100 gives 32 and 24.
    const auto status = [](const char* blocks, const char* meter, const char* grid,
                           const char* mode, const char* floor) {
        // Arguments end at a space, which is why "px_quantize 1 000" reads as 1 and ignores the
        // rest. The floor is passed as text because its decimals vary: "-35.0" but "-12.25".
        return std::string("blockx=") + blocks + " blocky=" + blocks + " meter=" + meter +
               " grid=" + grid + " waveform=" + mode + " floor=" + floor + "dB";
    };
    // clang-format off
    const Case cases[] = {
        {"STATUS",               kStatus, 0},
        {"  status   extra  ",   kStatus, 0},
        {"preset Tight",         status("2", "2", "192", "full", "-35.0"), 1},
        {"PRESET chunky",        status("8", "8", "64", "full", "-35.0"), 1},
        {"preset Nope",          "unknown preset: Nope", 0},
        {"preset",               "usage: preset <tight|classic|chunky>", 0},
        {"FOO",                  "unknown command: foo. try `ls`", 0},
        {"px_quantize 0",        status("1", "1", "128", "full", "-35.0"), 1},
        {"px_quantize -7",       status("1", "1", "128", "full", "-35.0"), 1},
        {"px_quantize 30",       status("30", "24", "128", "full", "-35.0"), 1},
        {"px_quantize 100",      status("32", "24", "128", "full", "-35.0"), 1},
        {"px_quantize 4.5",      "usage: px_quantize <int>", 0},
        {"px_quantize +",        "usage: px_quantize <int>", 0},
        {"px_quantize",          "usage: px_quantize <int>", 0},
        {"px_quantize 1 000",    status("1", "1", "128", "full", "-35.0"), 1},
        {"meter_width 4",        kStatus, 1}, // nothing changes: still stored and shown
        {"meter_width 99",       status("4", "24", "128", "full", "-35.0"), 1},
        {"meter_width x",        "usage: meter_width <int>", 0},
        {"mixer_grid 8",         status("4", "4", "16", "full", "-35.0"), 1},
        {"mixer_grid 9999",      status("4", "4", "512", "full", "-35.0"), 1},
        {"mixer_grid 1e3",       "usage: mixer_grid <int>", 0},
        {"half_waveform ON",     status("4", "4", "128", "half", "-35.0"), 1},
        {"half_waveform 0",      kStatus, 1},
        {"half_waveform maybe",  "usage: half_waveform <on|off>", 0},
        {"waveform_mode HALF",   status("4", "4", "128", "half", "-35.0"), 1},
        {"waveform_mode",        "usage: waveform_mode <full|half>", 0},
        {"wave_floor 12",        status("4", "4", "128", "full", "0.0"), 1},
        {"wave_floor -200",      status("4", "4", "128", "full", "-96.0"), 1},
        {"wave_floor 1e1",       status("4", "4", "128", "full", "0.0"), 1},
        {"wave_floor -1.5e1",    status("4", "4", "128", "full", "-15.0"), 1},
        {"wave_floor -0x1.8p3",  status("4", "4", "128", "full", "-12.0"), 1},
        {"wave_floor -12.25",    status("4", "4", "128", "full", "-12.25"), 1},
        {"wave_floor NaN",       status("4", "4", "128", "full", "0.0"), 1},
        {"wave_floor -inf",      status("4", "4", "128", "full", "-96.0"), 1},
        {"wave_floor -35dB",     "usage: wave_floor <db>  (e.g. wave_floor -35)", 0},
        {"wave_floor -3,5",      "usage: wave_floor <db>  (e.g. wave_floor -35)", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Names the command line in a failure, as every row runs the same expectations.
        SCOPED_TRACE(c.line);
        // The tuning is shared by all rows, so without this reset the blocks of 2 from "preset
        // Tight" would show up in the next status line.
        tuning.apply(ViewTuningConfig{}); // back to the initial values
        persisted = 0;
        const Lines answer = run(c.line);
        // Only the ends are trimmed: "  status   extra  " is echoed as "status   extra", with its
        // inner spaces and its case kept.
        const std::string trimmed = QString(c.line).trimmed().toStdString();
        // Comparing the whole list also proves that nothing beyond the echo and one answer was
        // added.
        EXPECT_EQ(answer, (Lines{"view@korvalin$ " + trimmed, c.answer}));
        EXPECT_EQ(persisted, c.persists);
        EXPECT_EQ(state.command.get(), "");
        // History gets the trimmed line whether the command succeeded or not.
        EXPECT_EQ(state.history.get().back(), trimmed);
    }
}

TEST_F(TerminalCommandsTest, BlankLineEchoesOnlyThePrompt) {
    int tuningChanges = 0;
    auto watch = tuning.kerfinBlockX.subscribe([&](const auto&) { ++tuningChanges; });
    // Set beforehand so that the later check for an empty command shows it was cleared, not merely
    // never filled.
    state.command = "   ";
    EXPECT_EQ(run("   "), (Lines{"view@korvalin$ "}));
    EXPECT_TRUE(state.history.get().empty());
    EXPECT_EQ(state.command.get(), "");
    // Neither counter can go below zero, so a sum of 0 means both are 0.
    EXPECT_EQ(persisted + tuningChanges, 0);
}

TEST_F(TerminalCommandsTest, ListsTheTableAndClears) {
    const Lines listing = run("help");
    // One echo and eleven commands. This is an ASSERT because the lines below index into the list.
    ASSERT_EQ(listing.size(), 12u);
    EXPECT_EQ(listing[1], "ls  -  list commands");
    EXPECT_EQ(listing[3], "px_quantize <int>  -  set block quantize for view rendering");
    EXPECT_EQ(listing[9], "wave_floor <db>  -  set waveform draw floor in dB (e.g. -35)");
    EXPECT_EQ(listing[11], "q  -  close Halcyx window");
    const Lines ls = run("ls");
    // The first line is left out, since the echoes differ: one says help, the other ls.
    EXPECT_EQ(Lines(listing.begin() + 1, listing.end()), Lines(ls.begin() + 1, ls.end()));

    // Called directly because run() can't measure a log that gets shorter.
    ViewTerminalView::execute("clear", state, tuning, {});
    EXPECT_TRUE(state.output.get().empty()) << "the echo goes too";
    run("status");
    EXPECT_EQ(state.output.get(), (Lines{"view@korvalin$ status", kStatus}));
}

TEST_F(TerminalCommandsTest, QuitClosesTheActiveWindow) {
    // A QWidget can't be created before the application exists.
    test::qtApp();
    for (const char* word : {"q", "QUIT", "exit"}) {
        QWidget window;
        window.show();
        // Quit closes whichever window is active, so this one is made active and checked first;
        // otherwise a focus problem would look like a failing command.
        QApplication::setActiveWindow(&window);
        ASSERT_EQ(QApplication::activeWindow(), &window);
        // The echo stands alone, without an answer, and keeps the case as typed.
        EXPECT_EQ(run(word), (Lines{std::string("view@korvalin$ ") + word})) << word;
        EXPECT_FALSE(window.isVisible()) << word;
    }
}

// A token counts only if all of it is a decimal integer with at most one sign. One above INT64_MAX
// gives no value instead of being clamped; the commands' own limits apply later, to numbers that
// did parse.
TEST_F(TerminalCommandsTest, IntegerArguments) {
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1.0", std::nullopt},
        {"1_000", std::nullopt},
        {" 1", std::nullopt},
        {"\u0663", std::nullopt}, // an Arabic-Indic three
    };
    for (const auto& [token, value] : cases)
        EXPECT_EQ(ViewTerminalView::intArg({"px_quantize", token}, 1), value) << token;
    // An index past the last token gives no value, which is how a missing argument ends in the
    // usage text.
    EXPECT_EQ(ViewTerminalView::intArg({"px_quantize"}, 1), std::nullopt);
}

TEST(TerminalStateTest, KeepsTheNewest220Lines) {
    TerminalState state;
    for (int i = 0; i < 230; ++i)
        state.append("line " + std::to_string(i));
    ASSERT_EQ(state.output.get().size(), 220u);
    EXPECT_EQ(state.output.get().front(), "line 10");
    EXPECT_EQ(state.output.get().back(), "line 229");
}

TEST(TerminalStateTest, HistoryBrowsing) {
    TerminalState state;
    ViewTuningState tuning;
    for (const char* line : {"a", "a", "b"})
        ViewTerminalView::execute(line, state, tuning, {});
    // A line equal to the one before it is stored once.
    EXPECT_EQ(state.history.get(), (Lines{"a", "b"}));

    std::vector<std::string> shown;
    for (int i = 0; i < 3; ++i) {
        state.historyUp();
        shown.push_back(state.command);
    }
    // Up starts at the newest line and stays on the oldest when there is nothing further back.
    EXPECT_EQ(shown, (Lines{"b", "a", "a"}));
    state.historyDown();
    EXPECT_EQ(state.command.get(), "b");
    state.historyDown();
    // Going down past the newest line leaves browsing: the command becomes empty and the index
    // returns to -1.
    EXPECT_EQ(state.command.get(), "");
    EXPECT_EQ(state.historyIndex.get(), -1);
    state.historyDown();
    EXPECT_EQ(state.command.get(), "") << "not browsing: nothing";

    TerminalState empty;
    empty.command = "typed";
    empty.historyUp();
    // With no history, Up must not wipe what is being typed.
    EXPECT_EQ(empty.command.get(), "typed");
}

// A single match replaces the typed text, adding a space for the argument. Several matches leave
// it alone and log the candidates, separated by two spaces. No match, an empty line or text that
// already has an argument changes nothing.
TEST(TerminalStateTest, TabCompletion) {
    struct Case {
        const char* typed;
        const char* command;
        std::optional<std::string> listed;
    };
    const Case cases[] = {
        {"mixer", "mixer_grid ", std::nullopt},
        {"MIX", "mixer_grid ", std::nullopt},
        {"h", "half_waveform ", std::nullopt}, // "help" is no candidate
        {"wave", "wave", "waveform_mode  wave_floor"},
        {"m", "m", "meter_width  mixer_grid"},
        {"px_quantize 3", "px_quantize 3", std::nullopt},
        {" px", " px", std::nullopt}, // not trimmed
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        TerminalState state;
        state.command = c.typed;
        // A copy, because a fresh state may already hold lines and only the difference matters.
        const Lines before = state.output;
        state.tabComplete(ViewTerminalView::commands);
        EXPECT_EQ(state.command.get(), c.command) << c.typed;
        Lines expected = before;
        if (c.listed) expected.push_back(*c.listed);
        EXPECT_EQ(state.output.get(), expected) << c.typed;
    }
}

} // namespace
} // namespace kr
