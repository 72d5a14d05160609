#include "OSC/OSCController.h"

#include "State/LooperState.h"
#include "support/LooperRig.h"
#include "support/PrintedBy.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

using test::printedBy;

TEST(OSCController, OutboundTargetIsReplacedClampedOrRefused) {
    test::LooperRig rig;
    LooperState state;
    OSCController osc(rig.actions, 9000);
    EXPECT_EQ(osc.queue().name(), "korvalin.osc");

    const struct {
        int64_t hz, kept;
    } rates[] = {{0, 1}, {-5, 1}, {30, 30}, {120, 120}, {500, 120}};
    for (const auto& rate : rates) {
        osc.attachOutbound("127.0.0.1", 9001, rate.hz, state);
        ASSERT_TRUE(osc.outbound());
        EXPECT_EQ(osc.outbound()->hz, rate.kept) << rate.hz;
    }
    EXPECT_EQ(osc.outbound()->looperState, &state);

    // A refused port also drops the target there was.
    EXPECT_EQ(printedBy([&] { osc.attachOutbound("127.0.0.1", 0, 30, state); }),
              "OSC-out: invalid port 0\n");
    EXPECT_FALSE(osc.outbound());

    osc.attachOutbound("10.0.0.2", 7000, 60, state);
    EXPECT_EQ(osc.outbound()->host, "10.0.0.2");
    EXPECT_EQ(osc.outbound()->port, 7000);
    osc.stop();
    EXPECT_FALSE(osc.outbound());
}

} // namespace
} // namespace kr
