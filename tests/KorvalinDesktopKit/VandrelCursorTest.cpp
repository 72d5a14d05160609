/*
 * Checks that a widget without marks answers nullopt, and that a context or a surface's colour
 * function set on a widget can be read back from it.
 */
#include "KorvalinDesktopKit/VandrelCursor.h"

#include "Views/QtTestApp.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(VandrelCursorTest, WidgetsCarryTheirMarks) {
    test::qtApp();
    QWidget plain;
    EXPECT_EQ(vandrelCursorContextOf(plain), std::nullopt);
    EXPECT_EQ(vandrelCursorTintAt(plain, {1, 1}), std::nullopt);

    QWidget button;
    vandrelCursorContext(button, VandrelCursorContext::interactive);
    EXPECT_EQ(vandrelCursorContextOf(button), VandrelCursorContext::interactive);

    QWidget stage;
    vandrelCursorSurface(stage, [](QPointF p) { return p.x() < 10 ? Qt::red : Qt::blue; });
    // The function is asked at the given point: x 5 is below 10 and gives red, 15 gives blue.
    EXPECT_EQ(vandrelCursorTintAt(stage, {5, 0}), QColor(Qt::red));
    EXPECT_EQ(vandrelCursorTintAt(stage, {15, 0}), QColor(Qt::blue));
    // A second marking replaces the first.
    vandrelCursorSurface(stage, [](QPointF) { return QColor(Qt::green); });
    EXPECT_EQ(vandrelCursorTintAt(stage, {5, 0}), QColor(Qt::green));
    // One child after two markings: the replaced mark leaves nothing behind.
    EXPECT_EQ(stage.children().size(), 1);
}

} // namespace
} // namespace kr
