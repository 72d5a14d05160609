/*
 * Checks the observable view tuning values and where their limits apply. apply and snapshot clamp,
 * while a direct write to a property keeps whatever it is given. Presets write the values but
 * leave the waveform floor alone. Readers records which properties notify and in what order, which
 * shows that equal writes stay silent.
 */
#include "State/ViewTuningState.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace kr {
namespace {

// Records which properties told their readers of a change, in order.
struct Readers {
    explicit Readers(ViewTuningState& s) {
        watch(s.kerfinBlockX, "blockX");
        watch(s.kerfinBlockY, "blockY");
        watch(s.kerfinMeterWidth, "meter");
        watch(s.mixerGrid, "grid");
        watch(s.halfWaveform, "half");
        watch(s.waveformFloorDb, "floor");
    }
    template <class O> void watch(O& property, std::string name) {
        // The callback holds this, so a Readers object must not be copied or moved.
        tokens.push_back(property.subscribe([this, name](const auto&) { heard.push_back(name); }));
    }
    std::vector<Subscription> tokens;
    std::vector<std::string> heard;
};

// Reads the properties as they are; snapshot would clamp them and hide an unclamped value.
ViewTuningConfig values(const ViewTuningState& s) {
    return {s.kerfinBlockX, s.kerfinBlockY, s.kerfinMeterWidth,
            s.mixerGrid,    s.halfWaveform, s.waveformFloorDb};
}

// The cases show limits of 1 to 32 for block height, 1 to 24 for meter width, 16 to 512 for the
// grid and -96 to 0 for the floor. Infinities go to the nearer end and NaN becomes 0.
TEST(ViewTuningState, ApplyClampsEachValueAndSkipsEqualWrites) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        ViewTuningConfig stored;
        ViewTuningConfig applied;
    };
    // clang-format off
    const Case cases[] = {
        {{0, 4, 4, 128, false, -35.0},      {1, 4, 4, 128, false, -35.0}},
        {{4, 100, 30, 1000, true, 12.5},    {4, 32, 24, 512, true, 0.0}},
        {{-7, 0, 0, 1, false, -120.0},      {1, 1, 1, 16, false, -96.0}},
        {{32, 1, 24, 16, false, nan},       {32, 1, 24, 16, false, 0.0}},
        {{4, 4, 4, 128, false, -inf},       {4, 4, 4, 128, false, -96.0}},
        {{4, 4, 4, 128, false, inf},        {4, 4, 4, 128, false, 0.0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        ViewTuningState state;
        state.apply(c.stored);
        EXPECT_EQ(values(state), c.applied);
        Readers readers(state);
        state.apply(state.snapshot());
        EXPECT_TRUE(readers.heard.empty()) << "applying the snapshot again changes nothing";
    }
}

TEST(ViewTuningState, ApplyNotifiesOnlyTheValuesThatChange) {
    ViewTuningState state;
    Readers readers(state);
    state.apply({4, 4, 30, 128, false, -35.0});
    // The meter goes from 4 to 24, the clamped form of 30; the other values equal the starting
    // ones.
    EXPECT_EQ(readers.heard, (std::vector<std::string>{"meter"}));
}

TEST(ViewTuningState, PresetsWriteTheirValuesAndKeepTheFloor) {
    ViewTuningState state;
    {
        Readers readers(state);
        state.applyPreset(ViewTuningState::Preset::classic);
        EXPECT_TRUE(readers.heard.empty()) << "classic equals a fresh state";
    }
    state.waveformFloorDb = -60.0;
    // Set so that the preset has something to reset: chunky must bring it back to false while the
    // floor stays at -60.
    state.halfWaveform = true;
    state.applyPreset(ViewTuningState::Preset::chunky);
    EXPECT_EQ(values(state), (ViewTuningConfig{8, 8, 8, 64, false, -60.0}));
    Readers readers(state);
    state.applyPreset(ViewTuningState::Preset::tight);
    EXPECT_EQ(values(state), (ViewTuningConfig{2, 2, 2, 192, false, -60.0}));
    // halfWaveform is already false after chunky, so tight does not notify it.
    EXPECT_EQ(readers.heard, (std::vector<std::string>{"blockX", "blockY", "meter", "grid"}));
}

TEST(ViewTuningState, SettersKeepAnyValueButTheSnapshotIsClamped) {
    ViewTuningState state;
    EXPECT_EQ(values(state), ViewTuningConfig{}) << "starts at the stored defaults";
    state.kerfinBlockY = 100;
    state.waveformFloorDb = 3.0;
    EXPECT_EQ(state.kerfinBlockY.get(), 100);
    // The height of 100 reads back as 100 above but leaves as 32, and the floor of 3 leaves as 0.
    EXPECT_EQ(state.snapshot(), (ViewTuningConfig{4, 32, 4, 128, false, 0.0}));
}

} // namespace
} // namespace kr
