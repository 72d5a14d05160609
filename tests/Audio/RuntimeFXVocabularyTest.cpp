/*
 * Pins down the names, presets and JSON form of the effect settings, which have to stay stable for
 * stored settings to load again. The tests climb from the effect list and its presets, through one
 * slot and its three optional parameter sets, to the chain of three slots and its summary text. A
 * recurring rule is that a stage outside 0 to 2 is kept as given: presets clamp it, the summary
 * shows a question mark, and JSON stores it unchanged.
 */
#include "Audio/FXSlot.h"
#include "Audio/FXSlotEffect.h"
#include "Audio/RuntimeFXChainState.h"
#include "Audio/RuntimeFXPlacement.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kr {
namespace {

using nlohmann::json;

// The raw value must lead back to the same effect for each entry. The lookup is exact: an unknown
// word or a different capitalisation gives no effect and no fallback.
TEST(FXSlotEffect, TextsRawValuesAndPalette) {
    EXPECT_EQ(kAllFXSlotEffects.size(), 14u);
    for (FXSlotEffect effect : kAllFXSlotEffects) {
        EXPECT_EQ(fxSlotEffectFromRaw(rawValue(effect)), effect) << rawValue(effect);
    }
    EXPECT_EQ(fxSlotEffectFromRaw("reverb"), std::nullopt);
    EXPECT_EQ(fxSlotEffectFromRaw("Delay"), std::nullopt);

    EXPECT_EQ(displayName(FXSlotEffect::off), "Off");
    EXPECT_EQ(description(FXSlotEffect::off), "");
    EXPECT_EQ(param1Label(FXSlotEffect::off), "");
    EXPECT_EQ(rawValue(FXSlotEffect::filter), "filter");
    EXPECT_EQ(description(FXSlotEffect::filter), "Lo / Band / Hipass");
    EXPECT_EQ(description(FXSlotEffect::grit), "Drive + tone shaping");
    EXPECT_EQ(param2Label(FXSlotEffect::radio), "Bandwidth");
    EXPECT_EQ(displayName(FXSlotEffect::ghost), "Ghost");
    EXPECT_EQ(param1Label(FXSlotEffect::ghost), "Grain");

    EXPECT_EQ(kFXSlotEffectPalette.size(), 13u);
    EXPECT_EQ(kFXSlotEffectPalette.front(), FXSlotEffect::delay);
    EXPECT_EQ(kFXSlotEffectPalette.back(), FXSlotEffect::ghost);
    // The palette is the full list without its first entry, in the same order, so 14 effects give
    // 13. An effect added to one list must be added to the other at the matching place.
    for (size_t i = 0; i < kFXSlotEffectPalette.size(); ++i) {
        EXPECT_EQ(kFXSlotEffectPalette[i], kAllFXSlotEffects[i + 1]);
    }
}

TEST(FXSlotEffect, DefaultParamsClampTheStage) {
    struct Case {
        FXSlotEffect effect;
        int64_t stage;
        FXSlotParams expected;
    };
    // Stage -1 reads the preset of stage 0, and stage 7 that of stage 2. INT64_MIN checks that the
    // clamp works on the full 64-bit value before any narrowing.
    const Case cases[] = {
        {FXSlotEffect::delay, 0, {0.1f, 0.33f, 0.3f}},
        {FXSlotEffect::delay, -1, {0.1f, 0.33f, 0.3f}},
        {FXSlotEffect::delay, 7, {0.39f, 0.78f, 0.6f}},
        {FXSlotEffect::hall, 1, {0.71f, 0.29f, 0.4f}},
        {FXSlotEffect::crush, 2, {0.8f, 0.56f, 1.0f}},
        {FXSlotEffect::ghost, 2, {0.1f, 0.04f, 0.6f}},
        {FXSlotEffect::off, 0, {0.5f, 0.5f, 0.5f}},
        {FXSlotEffect::off, 2, {0.5f, 0.5f, 0.5f}},
        {FXSlotEffect::off, INT64_MIN, {0.5f, 0.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(defaultParams(c.effect, c.stage), c.expected)
            << rawValue(c.effect) << " stage " << c.stage;
    }
}

TEST(FXSlot, EffectiveParamsAndSetMix) {
    FXSlot slot{.effect = FXSlotEffect::hall, .stage = 1};
    EXPECT_EQ(slot.effectiveParams(), (FXSlotParams{0.71f, 0.29f, 0.4f}));
    // The current stage has no set yet, so setMix creates one from the preset's two controls, 0.71
    // and 0.29, plus the new mix. The sets of the other stages must stay absent.
    slot.setMix(0.9f);
    EXPECT_EQ(slot.params1, (FXSlotParams{0.71f, 0.29f, 0.9f}));
    EXPECT_FALSE(slot.params0);
    EXPECT_FALSE(slot.params2);

    // A present set keeps its controls; the mix is not clamped here.
    slot.params1 = FXSlotParams{0.1f, 0.2f, 0.3f};
    // The 1.5 is kept as it is; limiting to the 0 to 1 range happens when the rack processes the
    // slot.
    slot.setMix(1.5f);
    EXPECT_EQ(slot.effectiveParams(), (FXSlotParams{0.1f, 0.2f, 1.5f}));

    // Another stage's set is ignored.
    slot.stage = 0;
    EXPECT_EQ(slot.effectiveParams(), (FXSlotParams{0.44f, 0.57f, 0.25f}));

    // Out-of-range stages read the clamped preset and refuse setMix.
    FXSlot wild{.effect = FXSlotEffect::hall, .stage = 3, .params2 = FXSlotParams{1, 1, 1}};
    // Keeps a copy of the whole slot to show that a refused setMix changes no field. Stage 3 reads
    // the preset of stage 2 afterwards, with a mix of 0.6, although a third set of all ones is
    // stored.
    const FXSlot before = wild;
    wild.setMix(0.1f);
    EXPECT_EQ(wild, before);
    EXPECT_EQ(wild.effectiveParams(), (FXSlotParams{0.93f, 0.07f, 0.6f}));
}

// Slots that are off leave no gap or extra arrow. The stage is shown as a Roman numeral one higher
// than its stored value, so 2 becomes III, and a stage with no numeral becomes a question mark.
TEST(RuntimeFXChainState, Summary) {
    RuntimeFXChainState chain;
    EXPECT_EQ(chain.summary(), "none");
    chain.slot1 = FXSlot{.effect = FXSlotEffect::ring, .stage = 2};
    EXPECT_EQ(chain.summary(), "Ring III");
    chain.slot0 = FXSlot{.effect = FXSlotEffect::delay, .stage = 1};
    chain.slot1 = FXSlot{};
    chain.slot2 = FXSlot{.effect = FXSlotEffect::hall, .stage = 0};
    EXPECT_EQ(chain.summary(), "Delay II → Hall I");
    chain.slot1 = FXSlot{.effect = FXSlotEffect::crush, .stage = -4};
    EXPECT_EQ(chain.summary(), "Delay II → Crush ? → Hall I");
}

TEST(RuntimeFXChainState, JsonRoundTripAndOptionalSets) {
    RuntimeFXChainState chain;
    chain.slot0 = FXSlot{
        .effect = FXSlotEffect::delay, .stage = 1, .params1 = FXSlotParams{0.25f, 0.5f, 0.75f}};
    chain.slot2 = FXSlot{.effect = FXSlotEffect::ghost,
                         .stage = 9,
                         .params0 = FXSlotParams{0, 1, 0.5f},
                         .params2 = FXSlotParams{0.125f, 0.0f, 1.0f}};
    // The set values are sums of powers of two, such as 0.125 and 0.75, so they pass from float to
    // JSON number and back without rounding.
    const json j = chain;
    EXPECT_EQ(j.get<RuntimeFXChainState>(), chain);

    // Absent sets are left out; the stage is stored as given.
    EXPECT_EQ(j["slot1"], (json{{"effect", "off"}, {"stage", 0}}));
    // Encoding does not clamp, so saving and loading a chain cannot quietly change an out-of-range
    // stage.
    EXPECT_EQ(j["slot2"]["stage"], 9);
    EXPECT_FALSE(j["slot0"].contains("params0"));

    // Missing and null sets decode as absent; unknown keys are ignored.
    const json slot = json::parse(R"({"effect":"hall","stage":1,"params0":null,
                                      "params2":{"param1":1,"param2":0,"mix":0.5},"extra":true})");
    // The whole numbers 1 and 0 are accepted for float fields, so the JSON need not write them
    // with a decimal point.
    const auto decoded = slot.get<FXSlot>();
    EXPECT_EQ(
        decoded,
        (FXSlot{.effect = FXSlotEffect::hall, .stage = 1, .params2 = FXSlotParams{1, 0, 0.5f}}));
}

TEST(RuntimeFXChainState, MalformedJsonFailsWithAJsonError) {
    const json good = RuntimeFXChainState{};
    // Applies a single change to a copy of a valid document, so each case built with it can fail
    // for only one reason.
    auto broken = [&](auto change) {
        json j = good;
        change(j);
        return j;
    };
    // A slot, a stage and all three values of a present set are required. A stage of 1.5 must not
    // be truncated, and 1e300 must be caught before conversion, since C++ leaves converting a
    // double beyond the integer range undefined. As a parameter, 1e300 is a valid double but too
    // large for a float.
    const json cases[] = {
        broken([](json& j) { j.erase("slot2"); }),
        broken([](json& j) { j["slot0"]["effect"] = "reverb"; }),
        broken([](json& j) { j["slot0"]["effect"] = 3; }),
        broken([](json& j) { j["slot0"].erase("stage"); }),
        broken([](json& j) { j["slot0"]["stage"] = "1"; }),
        broken([](json& j) { j["slot0"]["stage"] = 1.5; }),
        broken([](json& j) { j["slot0"]["stage"] = 1e300; }),
        broken([](json& j) {
            j["slot0"]["params1"] = json{{"param1", 1}, {"mix", 1}};
        }),
        broken([](json& j) {
            j["slot0"]["params1"] = json{{"param1", 1}, {"param2", "x"}, {"mix", 1}};
        }),
        broken([](json& j) {
            j["slot0"]["params1"] = json{{"param1", 1e300}, {"param2", 1}, {"mix", 1}};
        }),
        broken([](json& j) { j["slot1"] = json::array(); }),
        json(nullptr),
    };
    // json::exception is the common base of the library's errors, so a missing key and a wrong
    // type both satisfy the check. The dump identifies the failing document.
    for (const auto& j : cases) {
        EXPECT_THROW(j.get<RuntimeFXChainState>(), json::exception) << j.dump();
    }
}

// The stored words are shorter than the enumerator names, so the name inputRouting itself must not
// be accepted. JSON uses the same raw words, and decoding an unknown one throws, whereas the plain
// lookup returns an empty optional.
TEST(RuntimeFXPlacement, RawValues) {
    EXPECT_EQ(rawValue(RuntimeFXPlacement::inputRouting), "input");
    EXPECT_EQ(rawValue(RuntimeFXPlacement::trackOutput), "output");
    EXPECT_EQ(runtimeFXPlacementFromRaw("output"), RuntimeFXPlacement::trackOutput);
    EXPECT_EQ(runtimeFXPlacementFromRaw("inputRouting"), std::nullopt);
    EXPECT_EQ(json(RuntimeFXPlacement::inputRouting), "input");
    EXPECT_EQ(json("output").get<RuntimeFXPlacement>(), RuntimeFXPlacement::trackOutput);
    EXPECT_THROW(json("side").get<RuntimeFXPlacement>(), json::exception);
    EXPECT_EQ(json(FXSlotEffect::chopper), "chopper");
}

} // namespace
} // namespace kr
