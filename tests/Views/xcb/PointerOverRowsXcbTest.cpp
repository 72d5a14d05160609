// The custom pointer over the legacy rows in a real X11 window, whose
// picture Qt keeps in another pixel format than the offscreen platform's.
// Runs under an X server (xvfb-run -a); skips without one.

#include "PointerOverRows.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

class PointerOverRowsXcb : public test::PointerOverRows {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X server (DISPLAY is unset); these tests run under xvfb-run -a";
        qputenv("QT_QPA_PLATFORM", "xcb");
        PointerOverRows::SetUp();
    }
};

TEST_F(PointerOverRowsXcb, APointerMovingOrRestingRepaintsNoRowAndShowsAsARepaintWould) {
    EXPECT_EQ(rowPaintsWhileMovingAndResting(), 0);
    ASSERT_TRUE(overlay->model().visible());
    EXPECT_EQ(differsFromRepaint(), 0);
}

} // namespace
} // namespace kr
