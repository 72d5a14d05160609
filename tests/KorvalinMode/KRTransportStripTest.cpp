/*
 * Drives the transport strip through its public surface and checks what its eight buttons show and
 * do. What they show comes from a LooperState the tests write directly; what they do goes through
 * the actions handed to the strip, which is why the click tests read the rig's transport and not
 * the state. Buttons are picked by index, in the order the first test pins down by tooltip, so a
 * reordered strip breaks the later tests too.
 */
#include "KorvalinMode/KRTransportStrip.h"

#include "KorvalinDesktopKit/VandrelCursorMarks.h"
#include "KorvalinMode/KRStripButton.h"
#include "State/LooperState.h"
#include "Theme/VX.h"
#include "Views/QtTestApp.h"
#include "support/LooperRig.h"

#include <QCoreApplication>
#include <QLayout>
#include <gtest/gtest.h>

namespace kr {
namespace {

QStringList tips(const KRTransportStrip& strip) {
    QStringList list;
    for (const KRStripButton* button : strip.buttons())
        list << button->toolTip();
    return list;
}

// Keeps strip order, so a comparison with a list fails on a missing, extra or misplaced lit
// button.
QStringList litTips(const KRTransportStrip& strip) {
    QStringList list;
    for (const KRStripButton* button : strip.buttons())
        if (button->lit()) list << button->toolTip();
    return list;
}

TEST(KRTransportStripTest, ButtonsLightWithTheirStates) {
    test::qtApp();
    LooperState state;
    KRTransportStrip strip(state, nullptr);
    EXPECT_EQ(tips(strip),
              QStringList({"PLAY \u2014 SPACE", "REC \u2014 R", "REW \u2014 W", "REV \u2014 D",
                           "IN \u2014 [", "OUT \u2014 ]", "LOOP \u2014 /", "OVR \u2014 O"}));
    EXPECT_TRUE(litTips(strip).isEmpty());
    for (const KRStripButton* button : strip.buttons())
        EXPECT_EQ(vandrelCursorContextOf(button), VandrelCursorContext::interactive);

    // No events are run between these writes and the checks, so the buttons must follow the state
    // at once. Playing also turns the first tooltip from PLAY to STOP.
    state.isPlaying = true;
    state.isRecording = true;
    state.tapeDir = TapeDirection::reverse;
    state.loopActive = true;
    state.overwriteMode = true;
    EXPECT_EQ(litTips(strip), QStringList({"STOP \u2014 SPACE", "REC \u2014 R", "REV \u2014 D",
                                           "LOOP \u2014 /", "OVR \u2014 O"}));

    state.isPlaying = false;
    state.tapeDir = TapeDirection::forward;
    EXPECT_EQ(strip.buttons()[0]->toolTip(), "PLAY \u2014 SPACE");
    EXPECT_FALSE(strip.buttons()[0]->lit());
    EXPECT_FALSE(strip.buttons()[3]->lit());

    // Held down, a button lights whatever its state.
    strip.buttons()[2]->setDown(true);
    EXPECT_TRUE(strip.buttons()[2]->lit());
}

TEST(KRTransportStripTest, LitButtonsShowTheBackgroundOnTheirTint) {
    test::qtApp();
    LooperState state;
    state.isRecording = true;
    KRTransportStrip strip(state, nullptr);
    strip.resize(800, 30);
    strip.show();
    // The button rectangles are read below, so the layout has to be settled before the grab.
    strip.layout()->activate();
    const QImage image = strip.grab().toImage();
    const auto at = [&](int button) {
        const QRect r = strip.buttons()[size_t(button)]->geometry();
        return image.pixelColor(r.left() + 2, r.top() + 2);
    };
    EXPECT_EQ(at(1).rgb(), VX::rec.rgb());
    EXPECT_NE(at(2).rgb(), VX::accent.rgb());
}

TEST(KRTransportStripTest, ButtonsShareTheWidthEvenly) {
    test::qtApp();
    LooperState state;
    KRTransportStrip strip(state, nullptr);
    for (int width : {500, 1100}) {
        SCOPED_TRACE(width);
        strip.resize(width, 30);
        strip.show();
        strip.layout()->activate();
        const int first = strip.buttons()[0]->width();
        for (const KRStripButton* button : strip.buttons()) {
            EXPECT_NEAR(button->width(), first, 1);
            EXPECT_EQ(button->height(), 30);
        }
        // Eight buttons and seven gaps of 4 fill the strip: at 500 that is 8 * 59 + 28, at 1100 it
        // is 8 * 134 + 28. The slack of 8 allows one point of rounding per button.
        EXPECT_NEAR(8 * first + 7 * 4, width, 8);
    }
}

TEST(KRTransportStripTest, InAndOutWaitForSessionOperations) {
    test::qtApp();
    test::LooperRig rig;
    LooperState state;
    KRTransportStrip strip(state, &rig.actions);
    // This state is never synced with the rig, so the 2000 that IN stores below can only come from
    // the transport's own head.
    rig.transport.headPos = 2000;

    rig.transport.sessionOperation = true;
    strip.buttons()[4]->click();
    EXPECT_EQ(rig.transport.loopIn, 0);

    rig.transport.sessionOperation = false;
    strip.buttons()[4]->click();
    EXPECT_EQ(rig.transport.loopIn, 2000);
    // With the in point at 2000, setting OUT at 6000 also turns the loop on, without a click on
    // LOOP.
    rig.transport.headPos = 6000;
    strip.buttons()[5]->click();
    EXPECT_EQ(rig.transport.loopOut, 6000);
    EXPECT_TRUE(rig.transport.loopActive);

    strip.buttons()[0]->click();
    EXPECT_TRUE(rig.transport.isPlaying);
}

TEST(KRTransportStripTest, WithoutActionsButtonsAreInert) {
    test::qtApp();
    LooperState state;
    KRTransportStrip strip(state, nullptr);
    for (KRStripButton* button : strip.buttons())
        button->click();
    EXPECT_FALSE(state.isPlaying);
}

} // namespace
} // namespace kr
