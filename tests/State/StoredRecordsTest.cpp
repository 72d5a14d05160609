/*
 * Checks the small records kept inside the configuration: Bezier curves with their 256-entry
 * tables, shapes, view tuning and plugin slots. The curve tests compare tables with values worked
 * out from the cubic itself, then confirm that only the control points are stored. The record
 * tests decode JSON literals, where nested records fill gaps with defaults but a curve or a plugin
 * slot insists on its required keys. decodingError turns a refusal into text so that the exact
 * message can be compared.
 */
#include "State/AUHostConfig.h"
#include "State/BezierTransfer.h"
#include "State/JsonFields.h"
#include "State/ShapesConfig.h"
#include "State/ViewTuningConfig.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kr {
namespace {

using Json = nlohmann::json;
using Point = BezierTransfer::Point;

// The decoding error's text, or "" when the record decodes.
template <class Record> std::string decodingError(const Json& j) {
    // Only FieldError becomes text; an exception of another type leaves the helper and fails the
    // calling test.
    try {
        (void)j.get<Record>();
        return "";
    } catch (const jsonfields::FieldError& error) {
        return error.what();
    }
}

TEST(BezierTransfer, DefaultCurveIsTheIdentity) {
    const BezierTransfer curve;
    EXPECT_EQ(curve.lut()[0], 0.0f);
    EXPECT_EQ(curve.lut()[255], 1.0f);
    for (size_t i = 0; i < 256; ++i)
        EXPECT_NEAR(curve.lut()[i], i / 255.0, 1e-6) << i;
}

TEST(BezierTransfer, TableFollowsTheCurveAndStaysWithinTheUnitRange) {
    // Here x(t) = t^3 and y(t) = 1 - (1-t)^3. Entry 1 has x = 1/255, so t is about 0.158 and y
    // about 0.40; entry 7 has t about 0.302 and y about 0.66.
    const auto steep = BezierTransfer({0, 0}, {0, 1}, {0, 1}, {1, 1}).lut();
    EXPECT_EQ(steep[0], 0.0f);
    EXPECT_NEAR(steep[1], 0.40, 0.01);
    EXPECT_NEAR(steep[7], 0.66, 0.01);
    EXPECT_EQ(steep[255], 1.0f);

    // Control points at the thirds make x(t) = t, so y(t) = 3t(1-t)(1-2t) is the exact answer.
    const auto wave = BezierTransfer({0, 0}, {1.0 / 3, 1}, {2.0 / 3, -1}, {1, 0}).lut();
    for (size_t i = 0; i < 256; ++i) {
        const double level = i / 255.0;
        const double exact = 3 * level * (1 - level) * (1 - 2 * level);
        // The exact curve is negative past the middle, for example -0.288 at level 0.8, so the
        // table holds 0 there.
        EXPECT_NEAR(wave[i], std::clamp(exact, 0.0, 1.0), 1e-4) << i;
    }

    // A curve that folds back in x: on every branch y = x, so whichever samples are neighbours
    // in x, the table is the identity (to within the 0.0001 below which samples are not blended).
    const auto folded = BezierTransfer({0, 0}, {1.5, 1.5}, {-0.5, -0.5}, {1, 1}).lut();
    for (size_t i = 0; i < 256; ++i)
        EXPECT_NEAR(folded[i], i / 255.0, 1e-4) << i;

    // Levels at or beyond the end points take the end points' outputs.
    const auto inner = BezierTransfer({0.2, 0.1}, {0.4, 0.3}, {0.6, 0.7}, {0.8, 0.9}).lut();
    // 0.2 * 255 = 51 and 0.8 * 255 = 204, so entries up to 51 and from 204 on hold the end
    // outputs, and 52 to 203 follow the curve.
    for (size_t i = 0; i <= 51; ++i)
        EXPECT_EQ(inner[i], 0.1f) << i;
    for (size_t i = 204; i < 256; ++i)
        EXPECT_EQ(inner[i], 0.9f) << i;
    EXPECT_LT(inner[52], inner[203]);

    // End points in the wrong order give a step at p0.x.
    const auto step = BezierTransfer({0.5, 0.25}, {0.3, 0.3}, {0.2, 0.2}, {0.1, 0.75}).lut();
    // 127/255 is about 0.498, just below p0.x, and 128/255 about 0.502, just above it.
    EXPECT_EQ(step[127], 0.25f);
    EXPECT_EQ(step[128], 0.75f);

    // Outputs beyond [0, 1], hand-edited extremes and curves that fold back are all clamped.
    for (const auto& points : std::vector<std::array<Point, 4>>{
             {{{0, -0.1}, {0.3, 2}, {0.6, -1}, {1, 3}}},
             {{{-1e308, 1e308}, {1e308, -1e308}, {-1e308, 1e308}, {1e308, -1e308}}},
             {{{0, 0}, {1.1, 1}, {-0.1, 0}, {1, 1}}}}) {
        for (float entry : BezierTransfer::buildLUT(points[0], points[1], points[2], points[3])) {
            // NaN fails both comparisons, so this also rules out a NaN from the points near 1e308,
            // where 3 * 1e308 already overflows a double.
            EXPECT_GE(entry, 0.0f);
            EXPECT_LE(entry, 1.0f);
        }
    }
}

TEST(BezierTransfer, StoresItsEightPointsAndRebuildsTheTable) {
    // Eight different values, so that a swapped key or coordinate would show.
    const BezierTransfer curve({0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}, {0.7, 0.8});
    const Json stored = curve;
    // The table is not part of the stored form; decoding has to rebuild it from the points.
    EXPECT_EQ(stored, Json::parse(R"({"p0x": 0.1, "p0y": 0.2, "p1x": 0.3, "p1y": 0.4,
                                      "p2x": 0.5, "p2y": 0.6, "p3x": 0.7, "p3y": 0.8})"));
    EXPECT_EQ(stored.get<BezierTransfer>(), curve);

    auto extra = stored;
    extra["lut"] = "ignored";
    EXPECT_EQ(extra.get<BezierTransfer>(), curve);
    for (const auto& [key, value] : stored.items()) {
        auto missing = stored;
        missing.erase(key);
        EXPECT_EQ(decodingError<BezierTransfer>(missing), "key \"" + key + "\" is missing");
    }
    auto nullPoint = stored;
    nullPoint["p1y"] = nullptr;
    EXPECT_EQ(decodingError<BezierTransfer>(nullPoint), "key \"p1y\" is null");
}

TEST(StoredRecords, NestedRecordsDecodeLenientlyWithTheirDefaults) {
    EXPECT_EQ(Json::object().get<ViewTuningConfig>(), ViewTuningConfig{});
    EXPECT_EQ(Json::object().get<ShapesConfig>(), ShapesConfig{});
    EXPECT_EQ(Json::object().get<AUHostConfig>(), AUHostConfig{});

    const auto tuning = Json::parse(R"({"kerfinBlockX": 0, "mixerGrid": 1000,
                                        "waveformFloorDb": -120, "halfWaveform": null})")
                            .get<ViewTuningConfig>();
    // The absent block height and meter width become 4 and the null flag becomes false. The range
    // limits are applied later, by ViewTuningState::apply.
    EXPECT_EQ(tuning, (ViewTuningConfig{0, 4, 4, 1000, false, -120.0})) << "stored unclamped";

    const auto shapes =
        Json::parse(R"({"clipColorG": null, "clipColorR": 1.5})").get<ShapesConfig>();
    EXPECT_EQ(shapes.clipColorR, 1.5);
    // Null counts as absent and gives the default, whereas a value of the wrong type is an error.
    EXPECT_EQ(shapes.clipColorG, 1.0);
    EXPECT_EQ(decodingError<ShapesConfig>(Json::parse(R"({"clipColorG": "red"})")),
              "key \"clipColorG\" must be a number");

    // Short lists are padded to 2, 8 and 8 slots, longer ones kept whole.
    const auto host = Json::parse(R"({"inputEffectSlots": [null, {"componentType": 7,
                                      "pluginURI": "urn:fx"}, null, null, null, null, null, null,
                                      null], "outputEffectSlots": null})")
                          .get<AUHostConfig>();
    // instrumentSlots is absent and outputEffectSlots is null; both are treated as empty lists and
    // padded.
    EXPECT_EQ(host.instrumentSlots.size(), 2u);
    EXPECT_EQ(host.outputEffectSlots.size(), 8u);
    ASSERT_EQ(host.inputEffectSlots.size(), 9u);
    EXPECT_EQ(host.inputEffectSlots[1], (AUSlotPersistence{7, "urn:fx", false}));

    const Json written = host;
    // Empty slots are written as null, so the filled ones keep their positions when read back.
    EXPECT_EQ(written["instrumentSlots"], Json::array({nullptr, nullptr}));
    EXPECT_EQ(written["inputEffectSlots"][1],
              Json::parse(R"({"bypass": false, "componentType": 7, "pluginURI": "urn:fx"})"));
    EXPECT_EQ(written.get<AUHostConfig>(), host);
}

TEST(StoredRecords, PluginSlotNeedsItsTypeAndURI) {
    // componentType must fit 32 unsigned bits: 4294967295 is the largest value, and one more is
    // refused, not wrapped round. bypass may be left out, but when present it must be a real
    // boolean. The message for a list has no key in it because no key was reached.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"pluginURI": "urn:x"})", "key \"componentType\" is missing"},
        {R"({"componentType": -1, "pluginURI": "urn:x"})",
         "key \"componentType\" is out of range 0...4294967295"},
        {R"({"componentType": 4294967296, "pluginURI": "urn:x"})",
         "key \"componentType\" is out of range 0...4294967295"},
        {R"({"componentType": 1, "pluginURI": ""})", "key \"pluginURI\" must not be empty"},
        {R"({"componentType": 1, "pluginURI": 5})", "key \"pluginURI\" must be a string"},
        {R"({"componentType": 1, "pluginURI": "urn:x", "bypass": 1})",
         "key \"bypass\" must be true or false"},
        {R"([1])", "must be an object"},
    };
    for (const auto& [text, error] : cases)
        EXPECT_EQ(decodingError<AUSlotPersistence>(Json::parse(text)), error) << text;
}

} // namespace
} // namespace kr
