/*
 * Checks the observable store for the two transfer curves and the clip colour, and the lookup that
 * turns a level into a table index. ShapesState takes a whole ShapesConfig through apply and gives
 * one back through snapshot, which is also the form KorvalinConfig saves and loads. The clip
 * colour is visible both as one value and as three components, and the tests require the two views
 * to agree and to notify only on a real change.
 */
#include "State/KorvalinConfig.h"
#include "State/ShapesState.h"
#include "support/TempDir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <string>

namespace kr {
namespace {

TEST(ShapesState, StartsLinearAndWhiteAndRoundTripsItsConfig) {
    ShapesState shapes;
    EXPECT_EQ(shapes.snapshot(), ShapesConfig{});
    EXPECT_EQ(shapes.clipColor.get(), (SRGBColor{1, 1, 1}));
    ShapesConfig config;
    config.waveCurve = BezierTransfer({0, 0}, {0.2, 0.8}, {0.4, 0.9}, {1, 1});
    config.clipColorG = 0.25;
    shapes.apply(config);
    EXPECT_EQ(shapes.clipColorG.get(), 0.25);
    EXPECT_EQ(shapes.snapshot(), config);
}

// Counts the notifications of each property by name.
struct Notifications {
    // The callbacks hold this, so the object must stay where it was built. subscriptions is
    // declared after counts and is therefore destroyed first, while the map the callbacks write to
    // still exists.
    explicit Notifications(const ShapesState& shapes) {
        watch(shapes.waveCurve, "waveCurve");
        watch(shapes.colorCurve, "colorCurve");
        watch(shapes.clipColor, "clipColor");
        watch(shapes.clipColorR, "clipColorR");
        watch(shapes.clipColorG, "clipColorG");
        watch(shapes.clipColorB, "clipColorB");
    }

    template <class T> void watch(const Observable<T>& property, std::string name) {
        // An entry appears only at the first notification, so comparing the whole map also proves
        // that the other properties stayed silent.
        subscriptions.push_back(property.subscribe([this, name](const T&) { ++counts[name]; }));
    }

    std::map<std::string, int> counts;
    std::vector<Subscription> subscriptions;
};

TEST(ShapesState, NotifiesOnlyThePropertiesThatChange) {
    using Counts = std::map<std::string, int>;
    ShapesState shapes;
    {
        Notifications heard(shapes);
        shapes.setClipColor(1, 1, 1);
        EXPECT_EQ(heard.counts, Counts{});
    }
    {
        Notifications heard(shapes);
        // Only green moves, from 1 to 0.5: its component and the combined colour each notify once,
        // red and blue not at all.
        shapes.setClipColor(1, 0.5, 1);
        EXPECT_EQ(heard.counts, (Counts{{"clipColorG", 1}, {"clipColor", 1}}));
    }
    {
        Notifications heard(shapes);
        shapes.apply(shapes.snapshot());
        shapes.waveCurve = shapes.waveCurve.get();
        EXPECT_EQ(heard.counts, Counts{});
    }
    {
        Notifications heard(shapes);
        // Starting from the snapshot keeps the green of 0.5 set above; a default config would move
        // it back to 1 and notify the colour as well.
        ShapesConfig moved = shapes.snapshot();
        moved.colorCurve = BezierTransfer({0, 0}, {0.33, 0.5}, {0.67, 0.67}, {1, 1});
        shapes.apply(moved);
        EXPECT_EQ(heard.counts, (Counts{{"colorCurve", 1}}));
    }
}

TEST(ShapesState, KeepsComponentsOutsideTheUnitRange) {
    ShapesState shapes;
    ShapesConfig config;
    config.clipColorR = 1.5;
    config.clipColorG = -0.2;
    config.clipColorB = 0.3;
    // Neither apply nor setClipColor clamps, so values such as 1.5 and -0.2 must come back
    // unchanged.
    shapes.apply(config);
    EXPECT_EQ(shapes.clipColor.get(), (SRGBColor{1.5, -0.2, 0.3}));
    EXPECT_EQ(shapes.snapshot(), config);
    shapes.setClipColor(-1, 2, 0);
    EXPECT_EQ(shapes.clipColor.get(), (SRGBColor{-1, 2, 0}));
}

TEST(ShapesState, SnapshotReproducesTheStateThroughTheConfigFile) {
    ShapesState changed;
    changed.waveCurve = BezierTransfer({0, 0}, {0.1, 0.9}, {0.2, 1}, {1, 1});
    changed.colorCurve = BezierTransfer({0, 0}, {0.9, 0.1}, {1, 0}, {1, 1});
    changed.setClipColor(0.9, 0.1, 0.2);

    ShapesState fresh;
    fresh.apply(changed.snapshot());
    EXPECT_EQ(fresh.waveCurve.get(), changed.waveCurve.get());
    EXPECT_EQ(fresh.colorCurve.get(), changed.colorCurve.get());
    EXPECT_EQ(fresh.clipColor.get(), changed.clipColor.get());
    EXPECT_EQ(fresh.snapshot(), changed.snapshot());

    test::TempDir folder;
    KorvalinConfig config;
    config.shapes = changed.snapshot();
    config.save(folder.path());
    EXPECT_EQ(KorvalinConfig::load(folder.path()).shapes, changed.snapshot());
}

TEST(ShapesState, MalformedShapesInTheFileApplyTheDefaults) {
    test::TempDir folder;
    test::writeFile(folder / "config.json", R"({"shapes": {"clipColorG": "red"}})");
    ShapesState shapes;
    // Moves the colour away from white first, so that the return to the defaults can be seen.
    shapes.setClipColor(0.5, 0.5, 0.5);
    testing::internal::CaptureStdout();
    shapes.apply(KorvalinConfig::load(folder.path()).shapes);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(shapes.snapshot(), ShapesConfig{});
    EXPECT_EQ(shapes.clipColor.get(), (SRGBColor{1, 1, 1}));
}

TEST(LutIndex, MapsLevelsToTableEntries) {
    const float inf = std::numeric_limits<float>::infinity();
    // The level is scaled by 255 and cut down, not rounded: 0.5 gives 127.5 and so 127. Levels
    // outside 0 to 1 take the nearest end and NaN takes 0; converting NaN or infinity straight to
    // int would be undefined.
    const struct {
        float level;
        int index;
    } cases[] = {{-0.1f, 0},      {0.0f, 0},
                 {0.5f, 127},     {254.5f / 255.0f, 254},
                 {0.99999f, 254}, {1.0f, 255},
                 {7.0f, 255},     {inf, 255},
                 {-inf, 0},       {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(lutIndex(c.level), c.index) << c.level;
}

TEST(LutIndex, TheDefaultCurveMapsEachIndexLevelToItself) {
    const BezierTransfer identity;
    for (int i = 0; i < 256; ++i) {
        const float level = static_cast<float>(i) / 255.0f;
        // Neighbouring entries lie 1/255, about 0.0039, apart, so an index that came out one too
        // low would fail this tolerance.
        EXPECT_NEAR(identity.lut()[lutIndex(level)], level, 1e-5f) << i;
    }
}

} // namespace
} // namespace kr
