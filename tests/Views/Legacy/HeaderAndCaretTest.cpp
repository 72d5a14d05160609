/*
 * Checks the painted and interactive parts of the legacy header area against fixed numbers. Text,
 * colours and pip positions come from static functions that turn state into plain values, so those
 * tests set fields and compare results without a window. The volume caret and the header are also
 * built as widgets, rendered to an image and sent mouse events, with single pixels or callback
 * values read back. State is built up step by step inside a test, so later expectations rest on
 * fields set earlier in the same test.
 */
#include "Kit/RenderToImage.h"
#include "State/LooperState.h"
#include "State/ViewTuningState.h"
#include "Views/Help/HelpButton.h"
#include "Views/Legacy/HeaderView.h"
#include "Views/Legacy/PanIndicator.h"
#include "Views/Legacy/VolumeCaret.h"
#include "Views/ViewsApp.h"
#include "support/Pixels.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kr {
namespace {

using Item = HeaderView::Item;
using test::mouse;

using test::rgbF;

class HeaderAndCaretTest : public testing::Test {
protected:
    // Initialised first, so the application exists before a test body creates a widget. The
    // members below it outlive the widgets too, because those are locals of the test body and keep
    // references to the tuning and the state.
    QApplication& app = test::viewsApp();
    test::LookScope scope;
    ViewTuningState tuning;
    LooperState state;
};

// ---- volume caret (12 × 40, 4-pt blocks) ----

TEST_F(HeaderAndCaretTest, CaretSitsOnTheUnityMarkAtUnityAndClipsAtTheTop) {
    const QColor caret = test::asPainted(rgbF(0.85, 0.85, 0.85));
    VolumeCaret unity(1, tuning, {});
    QImage image = renderToImage(unity, {12, 40});
    // The middle row (all three blocks) covers the unity mark at y 20...23.
    for (int y : {20, 23})
        EXPECT_TRUE(test::near(image.pixelColor(1, y), caret)) << y;
    // Each row below the middle starts one 4-point block further right: the middle row at x 0, the
    // next at x 4 and the last at x 8. That is why x 1 is already empty at y 24 while x 5 and x 9
    // are still painted lower down.
    EXPECT_FALSE(test::near(image.pixelColor(1, 24), caret));
    EXPECT_TRUE(test::near(image.pixelColor(5, 24), caret)) << "the two-block row below";
    EXPECT_TRUE(test::near(image.pixelColor(9, 28), caret)) << "the one-block row";

    // At volume 2 the middle row sits at y 0, so the three rows take y 0 to 11 and whatever lies
    // above is cut off. Column 9 is then scanned from y 12 down, where blocks wrapped round from
    // the top would appear.
    VolumeCaret top(2, tuning, {});
    image = renderToImage(top, {12, 40});
    EXPECT_TRUE(test::near(image.pixelColor(1, 1), caret));
    EXPECT_TRUE(test::near(image.pixelColor(5, 5), caret));
    EXPECT_TRUE(test::near(image.pixelColor(9, 9), caret));
    for (int y = 12; y < 40; ++y)
        EXPECT_FALSE(test::near(image.pixelColor(9, y), caret)) << y << ": nothing wraps";
}

TEST_F(HeaderAndCaretTest, DragSetsTheVolumeInBlockSteps) {
    struct Case {
        int height;
        double y;
        float volume;
    };
    // The volume runs from 2 at the top to 0 at the bottom, in steps of one block. At height 40
    // there are ten blocks: y 10 lies in block 2, giving 2 × (1 - 2/10) = 1.6, and y 21 lies in
    // block 5, giving 1.0. Points beyond either end are held at 2 and 0. A height of 3 is less
    // than one block, and there only the two ends of the range are expected.
    const Case cases[] = {
        {40, 10, 1.6f}, {40, 21, 1.0f}, {40, -10, 2.0f}, {40, 55, 0.0f}, {3, 1, 2.0f}, {3, 2, 0.0f},
    };
    for (const Case& c : cases) {
        std::vector<float> sent;
        VolumeCaret caret(0.5f, tuning, [&sent](float v) { sent.push_back(v); });
        caret.resize(12, c.height);
        mouse(caret, QEvent::MouseButtonPress, {6, c.y});
        // Stops the test before sent[0] is read if the press did not report exactly one volume.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_FLOAT_EQ(sent[0], c.volume) << c.height << " at " << c.y;
        EXPECT_TRUE(caret.isDragging());
        EXPECT_FLOAT_EQ(float(caret.position()), c.volume / 2);
        mouse(caret, QEvent::MouseButtonRelease, {6, c.y});
        EXPECT_FALSE(caret.isDragging());
        // The callback only records values and never hands the caret a new volume, so after
        // release it returns to the 0.5 it was built with, which is position 0.5 / 2 = 0.25.
        EXPECT_DOUBLE_EQ(caret.position(), 0.25) << "back at playVol";
    }
    // A caret without height changes nothing.
    std::vector<float> sent;
    VolumeCaret flat(1, tuning, [&sent](float v) { sent.push_back(v); });
    flat.resize(12, 0);
    mouse(flat, QEvent::MouseButtonPress, {6, 0});
    EXPECT_TRUE(sent.empty());
}

// ---- header ----

TEST(HeaderTimeString, SplitsMinutesAfterRounding) {
    // The head is rounded to tenths before minutes are split off: 59.96 s becomes 60.0 and so
    // 1:00.0, where splitting first would give 0:60.0. The length is cut to whole seconds, so 59.9
    // s reads 0:59. A rate of 0 yields zeros instead of a division, and minutes run on past 60
    // without an hours field.
    const struct {
        int64_t head, length;
        double rate;
        const char* text;
    } cases[] = {
        {48000, 96000, 0, "0:00.0 / 0:00"},
        {65 * 48000, 120 * 48000, 48000, "1:05.0 / 2:00"},
        {0, int64_t(59.9 * 48000), 48000, "0:00.0 / 0:59"},
        {int64_t(59.96 * 48000), 120 * 48000, 48000, "1:00.0 / 2:00"},
        {int64_t(3599.96 * 48000), 7200 * 48000, 48000, "60:00.0 / 120:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeaderView::timeString(c.head, c.length, c.rate), c.text);
}

std::vector<QString> texts(const std::vector<Item>& items) {
    std::vector<QString> out;
    for (const Item& item : items)
        out.push_back(item.text);
    return out;
}

// The pointer refers into the given content. Callers that read the item must keep that content in
// a variable; a temporary will do only for a comparison with null.
const Item* findItem(const HeaderView::Content& c, const QString& text) {
    for (const Item& item : c.leading)
        if (item.text == text) return &item;
    return nullptr;
}

TEST_F(HeaderAndCaretTest, ItemsFollowTheLooperState) {
    const nlohmann::json build = {{"CFBundleVersion", "42"}};
    state.sampleRate = 48000;
    state.tapeLength = 120 * 48000;
    EXPECT_EQ(texts(HeaderView::content(state, build).leading),
              (std::vector<QString>{"Korvalin", "STOP", "0:00.0 / 2:00", "FWD", "1x"}));
    EXPECT_EQ(HeaderView::content(state, build).leading[0],
              (Item{"Korvalin", rgbF(.65, .65, .65), 12}));

    state.isPlaying = true;
    state.isRecording = true;
    state.tapeDir = TapeDirection::reverse;
    state.tapeSpeed = TapeSpeed::half;
    auto c = HeaderView::content(state, build);
    EXPECT_EQ(texts(c.leading),
              (std::vector<QString>{"Korvalin", "REC", "0:00.0 / 2:00", "REV", "0.5x"}));
    EXPECT_EQ(c.leading[1].color, rgbF(1.0, 0.15, 0.15));
    EXPECT_EQ(c.leading[4].color, rgbF(0.4, 0.7, 0.9));
    state.tapeSpeed = TapeSpeed::doubled;
    EXPECT_EQ(HeaderView::content(state, build).leading[4], (Item{"2x", rgbF(0.9, 0.7, 0.3)}));

    // Tempo only while the loop runs with a tempo.
    state.loopIn = 0;
    state.loopOut = 8 * 48000;
    // The loop is 8 s long and holds 16 quarters, so 16 / 8 × 60 = 120.0 beats a minute, and 16
    // quarters make the 4 bars of "4b 16q".
    state.loopDivisions = 16;
    EXPECT_EQ(findItem(HeaderView::content(state, build), "120.0"), nullptr);
    state.loopActive = true;
    c = HeaderView::content(state, build);
    ASSERT_NE(findItem(c, "120.0"), nullptr);
    EXPECT_EQ(findItem(c, "120.0")->color, rgbF(0.5, 0.8, 0.6));
    EXPECT_NE(findItem(c, "4b 16q"), nullptr);
    // With no sample rate the loop has no length in seconds to derive a tempo from, so the item
    // goes although the loop is still active. The rate is put back for the checks that follow.
    state.sampleRate = 0;
    EXPECT_EQ(findItem(HeaderView::content(state, build), "4b 16q"), nullptr);
    state.sampleRate = 48000;

    state.refOn = true;
    state.overwriteMode = true;
    state.trackCount = 3;
    // Tracks count from 0 in the state and from 1 on screen: track 1 on side 1 of 3 tracks reads
    // T2B/3.
    state.activeTrack = 1;
    state.syncedTrackSide = std::vector<int64_t>{0, 1, 0};
    c = HeaderView::content(state, build);
    EXPECT_NE(findItem(c, "REF"), nullptr);
    EXPECT_NE(findItem(c, "OVR"), nullptr);
    ASSERT_NE(findItem(c, "T2B/3"), nullptr);
    EXPECT_EQ(findItem(c, "T2B/3")->color, rgbF(0.7, 0.4, 0.9));
    state.activeTrack = 5; // past the synced list: side A
    EXPECT_NE(findItem(HeaderView::content(state, build), "T6A/3"), nullptr);
    EXPECT_EQ(c.buildStamp, (Item{"42", rgbF(.45, .45, .45), 9}));
    // The version counts only as a JSON string; the number 42 falls back to "dev".
    EXPECT_EQ(HeaderView::content(state, nlohmann::json{{"CFBundleVersion", 42}}).buildStamp.text,
              "dev");
}

TEST_F(HeaderAndCaretTest, MidiLearnBadgeNamesKnownTargetsOnly) {
    const nlohmann::json build = nlohmann::json::object();
    state.midiLearnActive = true;
    // The badge is the last leading item. The lambda returns a copy, as the content it is taken
    // from is a temporary.
    const auto badge = [&] { return HeaderView::content(state, build).leading.back(); };
    EXPECT_EQ(badge(), (Item{"MIDI LEARN", rgbF(1.0, 0.6, 0.1), std::nullopt}));
    state.midiLearnTarget = "trackVol2";
    EXPECT_EQ(badge().text, "MIDI LEARN");
    state.midiLearnTarget = "playStop";
    EXPECT_TRUE(badge().text.startsWith("MIDI: ")) << badge().text.toStdString();
    // "MIDI: " is 6 characters long, so a greater size means that a name follows it.
    EXPECT_GT(badge().text.size(), 6);
}

TEST_F(HeaderAndCaretTest, BusIndicatorAndPanPips) {
    const nlohmann::json build = nlohmann::json::object();
    // The bus input is on by default here, so the missing slot names alone hide the dot. Below,
    // switching the input off hides it even with names present.
    EXPECT_FALSE(HeaderView::content(state, build).busDot) << "on, but no slot names";
    state.busSlotNames = std::vector<std::string>{"synth", "drums"};
    state.busPeak = 2.0f;
    auto c = HeaderView::content(state, build);
    ASSERT_TRUE(c.busDot);
    EXPECT_EQ(*c.busDot, rgbF(0.4, 1.0, 0.3));
    EXPECT_EQ(texts(c.busNames), (std::vector<QString>{"synth", "drums"}));
    state.busPeak = 0.01f;
    EXPECT_EQ(*HeaderView::content(state, build).busDot, rgbF(0.25, 0.25, 0.25));
    state.busInputEnabled = false;
    EXPECT_FALSE(HeaderView::content(state, build).busDot);

    const struct {
        float pan;
        int pip;
    } pips[] = {{-1, 0}, {0, 3}, {0.5f, 5}, {1, 6}, {-0.165f, 2}};
    for (const auto& p : pips)
        EXPECT_EQ(PanIndicator::litIndex(p.pan), p.pip) << p.pan;
}

TEST_F(HeaderAndCaretTest, BackgroundWarmsWithTheOutputAndHelpToggles) {
    EXPECT_EQ(HeaderView::headerReactiveColor(0, 0), QColor::fromRgbF(0.12f, 0.10f, 0.08f, 0.6f));
    EXPECT_EQ(HeaderView::headerReactiveColor(0.2f, 1.5f),
              QColor::fromRgbF(0.27f, 0.18f, 0.10f, 1.0f));

    scope.setLook(UIMode::legacy);
    HeaderView header(state);
    header.resize(600, 18);
    header.show();
    HelpButton* help = header.helpButton();
    test::click(header, help->geometry().center());
    EXPECT_TRUE(state.showHelp);
    test::click(header, help->geometry().center());
    EXPECT_FALSE(state.showHelp);
    // Rounded in the legacy look: the corner is (nearly) empty.
    EXPECT_LT(renderToImage(header, header.size()).pixelColor(0, 0).alpha(), 100);
    scope.setLook(UIMode::korvalin);
    // The same header follows the change of look without being rebuilt. Its quietest background
    // has alpha 0.6, about 153 of 255, so a corner above 140 is filled right to the edge.
    EXPECT_GT(renderToImage(header, header.size()).pixelColor(0, 0).alpha(), 140);
}

} // namespace
} // namespace kr
