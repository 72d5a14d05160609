#include "State/LANBroadcastStore.h"
#include "State/ShapesState.h"
#include "support/EngineRig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

class LANBroadcastStoreTest : public testing::Test {
protected:
    test::TempDir folder;
    UserDefaults defaults{folder / "defaults.json"};
    test::EngineRig rig;
};

TEST_F(LANBroadcastStoreTest, SwitchBeforeTheEngineWaitsForAudio) {
    LANBroadcastStore store(defaults);
    EXPECT_FALSE(store.enabled().get());
    EXPECT_EQ(store.statusLine().get(), "BROADCAST OFF");

    store.setEnabled(true);
    EXPECT_EQ(store.statusLine().get(), "WAITING FOR AUDIO…");
    EXPECT_EQ(defaults.get<bool>("skyrra.output.enabled"), true);
    store.setEnabled(false);
    EXPECT_EQ(store.statusLine().get(), "BROADCAST OFF");
    EXPECT_EQ(defaults.get<bool>("skyrra.output.enabled"), false);
}

TEST_F(LANBroadcastStoreTest, AttachTakesTheStoredSwitch) {
    defaults.set("skyrra.output.enabled", true);
    LANBroadcastStore store(defaults);
    EXPECT_FALSE(store.enabled().get()); // nothing read before attach
    store.attach(rig.build());
    EXPECT_TRUE(store.enabled().get());
    EXPECT_EQ(store.statusLine().get(), "WAITING FOR AUDIO…");
}

TEST(ShapesState, StartsLinearAndWhiteAndRoundTripsItsConfig) {
    ShapesState shapes;
    EXPECT_EQ(shapes.snapshot(), ShapesConfig{});
    ShapesConfig config;
    config.waveCurve = BezierTransfer({0, 0}, {0.2, 0.8}, {0.4, 0.9}, {1, 1});
    config.clipColorG = 0.25;
    shapes.apply(config);
    EXPECT_EQ(shapes.clipColorG.get(), 0.25);
    EXPECT_EQ(shapes.snapshot(), config);
}

} // namespace
} // namespace kr
