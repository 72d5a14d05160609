/*
 * Checks that a widget carries one mark, either a plain context or a surface with a function that
 * gives a tint for a position, and that a later mark replaces the earlier one together with its
 * tint. Unmarked and null widgets give no context.
 */
#include "KorvalinDesktopKit/VandrelCursorMarks.h"

#include "Views/QtTestApp.h"

#include <QPointer>
#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(VandrelCursorMarks, WidgetsCarryTheirLastMark) {
    test::qtApp();
    QWidget button;
    QWidget stage;
    QWidget plain;
    vandrelCursorContext(&button, VandrelCursorContext::interactive);
    vandrelCursorSurface(&stage, [](QPointF at) { return at.x() < 10 ? Qt::red : Qt::blue; });

    EXPECT_EQ(vandrelCursorContextOf(&button), VandrelCursorContext::interactive);
    EXPECT_FALSE(vandrelCursorTintOf(&button));
    EXPECT_EQ(vandrelCursorContextOf(&stage), VandrelCursorContext::surface);
    EXPECT_EQ(vandrelCursorTintOf(&stage)(QPointF(3, 0)), QColor(Qt::red));
    EXPECT_EQ(vandrelCursorTintOf(&stage)(QPointF(30, 0)), QColor(Qt::blue));
    EXPECT_EQ(vandrelCursorContextOf(&plain), std::nullopt);
    EXPECT_EQ(vandrelCursorContextOf(nullptr), std::nullopt);

    vandrelCursorContext(&stage, VandrelCursorContext::native); // replaces the surface
    EXPECT_EQ(vandrelCursorContextOf(&stage), VandrelCursorContext::native);
    EXPECT_FALSE(vandrelCursorTintOf(&stage));
    // The mark is a child object of the widget, and the single child shows that marks do not pile
    // up.
    EXPECT_EQ(stage.children().size(), 1);
}

TEST(VandrelCursorContext, RawValuesZeroToThree) {
    // 2 is a valid raw value; 4 and -1 lie just outside the range on either side.
    EXPECT_EQ(vandrelCursorContextFromRaw(2), VandrelCursorContext::interactive);
    EXPECT_EQ(vandrelCursorContextFromRaw(4), std::nullopt);
    EXPECT_EQ(vandrelCursorContextFromRaw(-1), std::nullopt);
}

} // namespace
} // namespace kr
