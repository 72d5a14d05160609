/*
 * Checks that exporting the active tape loads the right region into a KerfinState: the transport's
 * loop when it is active, otherwise the whole tape. The loop's play volume and divisions go with
 * it, and the result is empty when there is nothing to load.
 */
#include "Kerfin/ExportActiveTapeToKerfin.h"

#include "Kerfin/KerfinState.h"
#include "support/LooperRig.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

class ExportActiveTapeToKerfinTest : public testing::Test {
protected:
    ExportActiveTapeToKerfinTest() {
        // Without this the loaded samples could be rescaled and the level check would not show the
        // play volume.
        kerfin.normalizeInput = false;
        rig.record(test::slot(0, 0), test::kRigTapeLength, 0);
    }
    // The lock ends with this helper, so the export runs without the test holding it. The 40
    // divisions exceed the sampler's limit of 32, which makes the clamping visible.
    void loop(bool active, int64_t in, int64_t out) {
        std::lock_guard lock(rig.transport);
        rig.transport.loopActive = active;
        rig.transport.loopIn = in;
        rig.transport.loopOut = out;
        rig.transport.playVol = 0.5f;
        rig.transport.loopDivisions = 40;
    }

    test::LooperRig rig;
    KerfinState kerfin;
};

TEST_F(ExportActiveTapeToKerfinTest, LoadsTheLoopWithPlayVolumeAndDivisions) {
    // The out point is exclusive: 101 - 1 = 100 frames. Starting at 1 instead of 0 lets the first
    // sample prove that the loop's start was used.
    loop(true, 1, 101);
    const auto loaded = exportActiveTapeToKerfin(rig.actions, kerfin);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->length, 100);
    EXPECT_EQ(loaded->divisions, 40); // as the loop has them; the sampler clamps
    EXPECT_EQ(kerfin.length(), 100);
    EXPECT_EQ(kerfin.divisions().get(), 32);
    // The ramp's frame 1 at half volume.
    EXPECT_FLOAT_EQ(kerfin.buffer()->frame(0).left, 0.5f);
}

TEST_F(ExportActiveTapeToKerfinTest, WholeTapeWhenTheLoopIsOff) {
    // These loop points would give 100 frames if the inactive loop were wrongly used.
    loop(false, 1000, 1100);
    const auto loaded = exportActiveTapeToKerfin(rig.actions, kerfin);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->length, test::kRigTapeLength);
}

TEST_F(ExportActiveTapeToKerfinTest, NothingWithoutRegionOrTape) {
    loop(true, 500, 500);
    EXPECT_FALSE(exportActiveTapeToKerfin(rig.actions, kerfin));
    // With the loop off the empty region no longer applies, so only the missing tape can make the
    // second export fail.
    loop(false, 0, 0);
    rig.slots.install(test::slot(0, 0), nullptr);
    EXPECT_FALSE(exportActiveTapeToKerfin(rig.actions, kerfin));
    EXPECT_FALSE(kerfin.isLoaded().get());
}

TEST_F(ExportActiveTapeToKerfinTest, RunsDuringASessionOperation) {
    loop(false, 0, 0);
    {
        std::lock_guard lock(rig.transport);
        rig.transport.sessionOperation = true;
    }
    EXPECT_TRUE(exportActiveTapeToKerfin(rig.actions, kerfin));
}

} // namespace
} // namespace kr
