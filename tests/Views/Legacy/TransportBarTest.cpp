/*
 * Drives a TransportBar from both sides: clicks on its buttons must reach the transport through
 * the actions or run one of the two callbacks, and changes to LooperState must come back as labels
 * and highlights. Buttons are looked up by the label they show at that moment and clicked with
 * mouse events. Cases that check looks or layout pass null actions, so no transport is needed
 * behind the bar. The layout is read from button geometry at a wide and a narrow width in each
 * look.
 */
#include "Views/Legacy/TransportBar.h"

#include "State/LooperState.h"
#include "State/UIPrefKey.h"
#include "Views/Controls/LooperButton.h"
#include "Views/ViewsApp.h"
#include "support/LooperRig.h"
#include "support/Pixels.h"

#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

namespace kr {
namespace {

// Matches the label shown now, so the first button is found as PLAY or as STOP depending on the
// state. A miss is recorded as a non-fatal failure and gives null, which press() skips, so the
// rest of the test still runs.
LooperButton* find(const TransportBar& bar, const QString& label) {
    for (LooperButton* button : bar.buttons())
        if (button->label() == label) return button;
    ADD_FAILURE() << "no button " << label.toStdString();
    return nullptr;
}

void press(LooperButton* button) {
    if (button) QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

class TransportBarTest : public testing::Test {
protected:
    void setLook(UIMode mode) { scope.setLook(mode); }

    QApplication& app = test::viewsApp();
    test::LookScope scope;
    test::LooperRig rig;
    LooperState state;
};

TEST_F(TransportBarTest, ButtonsAndHintsInOrder) {
    setLook(UIMode::legacy);
    TransportBar bar(state, nullptr, {}, {});
    QStringList labels, hints;
    for (const LooperButton* button : bar.buttons()) {
        labels << button->label();
        hints << button->toolTip();
        EXPECT_EQ(button->height(), 28);
    }
    EXPECT_EQ(labels, QStringList({"PLAY", "REC", "REW", "REV", "CLEAR", "IN", "OUT", "LOOP", "OVR",
                                   "CHEW", "FLAT", "EAT", "POP", "\u00d72", "\u00f72", "0.5x", "2x",
                                   "Export", "^"}));
    EXPECT_EQ(hints, QStringList({"SPACE", "R", "W", "D", "C", "[", "]", "/", "O", "Y", "F", "H",
                                  "P", "=", "-", "\u21e7[", "\u21e7]", "E / Cmd+S", "T"}));
    // One width per button in the order above, 19 in all, so a change of kButtonCount needs a
    // change here too. In this look they add up to 849 before gaps, more than the 700 at which the
    // layout test expects two rows and less than its 1200.
    const int widths[] = {55, 55, 55, 55, 55, 40, 45, 50, 42, 46,
                          42, 40, 40, 32, 32, 45, 40, 52, 28};
    for (int i = 0; i < TransportBar::kButtonCount; ++i)
        EXPECT_EQ(bar.buttons()[size_t(i)]->width(), widths[i]) << i;
}

TEST_F(TransportBarTest, EachCommandButtonChangesTheTransport) {
    using Rig = test::LooperRig;
    const auto tapeEnd = [](Rig& r) { return r.slots.tape(test::slot(0, 0))->writeEnd(); };
    struct Case {
        const char* label;
        // Brings the transport to a state where the press has something to change; left empty when
        // a new rig is already in one.
        std::function<void(Rig&)> before;
        std::function<bool(Rig&)> changed;
    };
    const Case cases[] = {
        {"PLAY", {}, [](Rig& r) { return r.transport.isPlaying; }},
        {"REC", {}, [](Rig& r) { return r.transport.isRecording; }},
        {"REW", [](Rig& r) { r.transport.headPos = 3000; },
         [](Rig& r) { return r.transport.headPos == 0; }},
        {"REV", {}, [](Rig& r) { return r.transport.tapeDir == TapeDirection::reverse; }},
        {"CLEAR", [](Rig& r) { r.record(test::slot(0, 0), 500, 1); },
         [&](Rig& r) { return tapeEnd(r) == 0; }},
        {"IN", [](Rig& r) { r.transport.headPos = 1200; },
         [](Rig& r) { return r.transport.loopIn == 1200; }},
        {"OUT", [](Rig& r) { r.transport.headPos = 5200; },
         [](Rig& r) { return r.transport.loopOut == 5200; }},
        {"LOOP", {}, [](Rig& r) { return r.transport.loopActive; }},
        {"OVR", {}, [](Rig& r) { return r.transport.overwriteMode; }},
        {"CHEW", {}, [](Rig& r) { return r.transport.trackRefOn.load(0); }},
        {"\u00d72", {}, [](Rig& r) { return r.transport.loopDivisions == 8; }},
        {"\u00f72", {}, [](Rig& r) { return r.transport.loopDivisions == 2; }},
        {"0.5x", {}, [](Rig& r) { return r.transport.tapeSpeed == TapeSpeed::half; }},
        {"2x", {}, [](Rig& r) { return r.transport.tapeSpeed == TapeSpeed::doubled; }},
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps one button's effect, such as a running transport, out of
        // the next case.
        Rig r;
        if (c.before) c.before(r);
        // Without this check a case whose condition already held would pass even if the button did
        // nothing.
        ASSERT_FALSE(c.changed(r)) << c.label << " before";
        TransportBar bar(state, &r.actions, {}, {});
        press(find(bar, QString::fromUtf8(c.label)));
        EXPECT_TRUE(c.changed(r)) << c.label;
    }
}

TEST_F(TransportBarTest, LabelsAndHighlightsFollowTheLooperState) {
    TransportBar bar(state, nullptr, {}, {});
    // Collects the labels as they are at the call, so a lit first button counts as STOP while
    // playing.
    const auto lit = [&bar] {
        std::set<QString> on;
        for (const LooperButton* button : bar.buttons())
            if (button->isActive()) on.insert(button->label());
        return on;
    };
    EXPECT_EQ(lit(), std::set<QString>{});
    state.isPlaying = true;
    EXPECT_EQ(bar.buttons()[0]->label(), "STOP");
    EXPECT_EQ(lit(), std::set<QString>{"STOP"});
    state.isPlaying = false;
    EXPECT_EQ(bar.buttons()[0]->label(), "PLAY");

    state.tapeSpeed = TapeSpeed::half;
    EXPECT_EQ(lit(), std::set<QString>{"0.5x"});
    state.tapeSpeed = TapeSpeed::doubled;
    EXPECT_EQ(lit(), std::set<QString>{"2x"});
    // Normal speed lights neither speed button, so the final set holds no speed label.
    state.tapeSpeed = TapeSpeed::normal;
    state.tapeDir = TapeDirection::reverse;
    state.isRecording = true;
    state.loopActive = true;
    state.overwriteMode = true;
    state.refOn = true;
    EXPECT_EQ(lit(), (std::set<QString>{"REV", "REC", "LOOP", "OVR", "CHEW"}));
}

TEST_F(TransportBarTest, InAndOutWaitForASessionOperation) {
    TransportBar bar(state, &rig.actions, {}, {});
    {
        std::lock_guard lock(rig.transport);
        rig.transport.headPos = 2000;
        rig.transport.sessionOperation = true;
    }
    // Both clicks must leave these loop points alone while the session operation runs, though the
    // head at 2000 would otherwise become the in point.
    const int64_t in = rig.transport.loopIn, out = rig.transport.loopOut;
    press(find(bar, "IN"));
    press(find(bar, "OUT"));
    EXPECT_EQ(rig.transport.loopIn, in);
    EXPECT_EQ(rig.transport.loopOut, out);
    {
        std::lock_guard lock(rig.transport);
        rig.transport.sessionOperation = false;
    }
    press(find(bar, "IN"));
    EXPECT_EQ(rig.transport.loopIn, 2000);
    rig.transport.headPos = 6000;
    press(find(bar, "OUT"));
    EXPECT_EQ(rig.transport.loopOut, 6000);
}

TEST_F(TransportBarTest, WithoutActionsOnlyTheCallbacksRun) {
    int saves = 0, exports = 0;
    TransportBar bar(
        state, nullptr, [&] { ++exports; }, [&] { ++saves; });
    // Presses all 19 buttons: with null actions the commands must do nothing, and each callback
    // must run exactly once.
    for (LooperButton* button : bar.buttons())
        press(button);
    EXPECT_FALSE(state.isPlaying);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(exports, 1);

    // Both callbacks are empty here, so these presses pass by returning without calling them.
    TransportBar unset(state, nullptr, {}, {});
    press(find(unset, "Export"));
    press(find(unset, "^"));
}

TEST_F(TransportBarTest, OneRowWhenItFitsElseTheTransportGroupAlone) {
    for (UIMode look : kAllUIModes) {
        setLook(look);
        QCoreApplication::processEvents();
        TransportBar bar(state, nullptr, {}, {});
        bar.show();
        // Takes the height from heightForWidth() as a layout would: 28 for one row and 60 for two,
        // that is two rows of 28 with 4 between, which also puts the second row at y 32.
        bar.resize(1200, bar.heightForWidth(1200));
        EXPECT_TRUE(bar.isOneRow());
        std::set<int> rows;
        for (const LooperButton* button : bar.buttons())
            rows.insert(button->geometry().center().y());
        EXPECT_EQ(rows.size(), 1u) << rawValue(look);

        // QRect::right() is left + width - 1, so a button flush with the edge of a 1200-wide bar
        // ends at 1199.
        EXPECT_EQ(bar.heightForWidth(1200), 28);
        // The export group sits at the right edge.
        EXPECT_EQ(bar.buttons()[18]->geometry().right(), 1199);

        bar.resize(700, bar.heightForWidth(700));
        EXPECT_FALSE(bar.isOneRow());
        EXPECT_EQ(bar.heightForWidth(700), 60);
        const int firstRow = bar.buttons()[0]->geometry().center().y();
        int inFirst = 0;
        for (const LooperButton* button : bar.buttons())
            inFirst += button->geometry().center().y() == firstRow;
        // The first eight, PLAY to LOOP, stay on the first row; OVR at index 8 starts the second
        // at the left edge.
        EXPECT_EQ(inFirst, 8) << rawValue(look);
        EXPECT_EQ(bar.buttons()[8]->x(), 0);
        EXPECT_EQ(bar.buttons()[8]->y(), 32);
    }
}

} // namespace
} // namespace kr
