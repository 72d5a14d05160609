/*
 * Holds one constant table with each effect's stored name, interface texts and three stage
 * presets, and answers the lookups from it. Calls that start from an effect index the table by the
 * enum's value; calls that start from a raw string hand the same table to the shared enum helpers.
 * The string views point at literals, so they stay valid for the whole run. Nothing here changes
 * at run time.
 */
#include "Audio/FXSlotEffect.h"

#include "Platform/Text/JsonCoding.h"

#include <algorithm>

namespace kr {
namespace {

// One row per effect, in the order of FXSlotEffect: hall has the value 5 and must be the sixth
// row. A new effect needs its row at the matching place, and the counts of 14 here and in the
// header have to grow with it.
struct EffectRow {
    std::string_view raw;
    std::string_view displayName;
    std::string_view description;
    std::string_view param1Label;
    std::string_view param2Label;
    std::array<FXSlotParams, 3> stages; // param1 / param2 / mix for I, II, III
};

// clang-format off
constexpr std::array<EffectRow, 14> kEffects = {{
    {"off",     "Off",     "",                        "",       "",
     {{{0.5f,  0.5f,  0.5f},  {0.5f,  0.5f,  0.5f},  {0.5f,  0.5f,  0.5f}}}},
    {"delay",   "Delay",   "Echo with feedback",      "Time",   "Feedback",
     {{{0.1f,  0.33f, 0.3f},  {0.22f, 0.56f, 0.45f}, {0.39f, 0.78f, 0.6f}}}},
    {"grit",    "Grit",    "Drive + tone shaping",    "Drive",  "Tone",
     {{{0.07f, 0.72f, 0.5f},  {0.29f, 0.33f, 0.7f},  {0.79f, 0.11f, 0.9f}}}},
    {"crush",   "Crush",   "Bit depth reduction",     "Reduce", "Resample",
     {{{0.21f, 0.0f,  0.6f},  {0.54f, 0.11f, 0.8f},  {0.8f,  0.56f, 1.0f}}}},
    {"filter",  "Filter",  "Lo / Band / Hipass",      "Cutoff", "Type",
     {{{0.45f, 0.0f,  0.7f},  {0.59f, 0.5f,  0.8f},  {0.35f, 1.0f,  0.7f}}}},
    {"hall",    "Hall",    "Reverb room",             "Size",   "Damping",
     {{{0.44f, 0.57f, 0.25f}, {0.71f, 0.29f, 0.4f},  {0.93f, 0.07f, 0.6f}}}},
    {"chorus",  "Chorus",  "Modulated delay shimmer", "Rate",   "Depth",
     {{{0.08f, 0.16f, 0.3f},  {0.18f, 0.37f, 0.45f}, {0.39f, 0.68f, 0.6f}}}},
    {"phaser",  "Phaser",  "Allpass sweep",           "Rate",   "Depth",
     {{{0.04f, 0.29f, 0.4f},  {0.14f, 0.57f, 0.55f}, {0.39f, 0.93f, 0.7f}}}},
    {"flanger", "Flanger", "Short delay + feedback",  "Rate",   "Feedback",
     {{{0.03f, 0.33f, 0.35f}, {0.14f, 0.61f, 0.5f},  {0.31f, 0.89f, 0.65f}}}},
    {"chopper", "Chopper", "Tremolo gate",            "Rate",   "Duty",
     {{{0.08f, 0.67f, 1.0f},  {0.28f, 0.5f,  1.0f},  {0.59f, 0.33f, 1.0f}}}},
    {"radio",   "Radio",   "Shortwave bandpass",      "Tuning", "Bandwidth",
     {{{0.21f, 0.56f, 1.0f},  {0.36f, 0.33f, 1.0f},  {0.14f, 0.11f, 1.0f}}}},
    {"wobble",  "Wobble",  "Multi-LFO pitch",         "Rate",   "Depth",
     {{{0.06f, 0.09f, 0.5f},  {0.27f, 0.3f,  0.7f},  {0.58f, 0.65f, 0.9f}}}},
    {"ring",    "Ring",    "Ring modulator",          "Freq",   "Shape",
     {{{0.24f, 0.5f,  0.4f},  {0.58f, 0.5f,  0.6f},  {0.82f, 0.5f,  0.8f}}}},
    {"ghost",   "Ghost",   "Granular reverse",        "Grain",  "Density",
     {{{0.48f, 0.77f, 0.25f}, {0.24f, 0.31f, 0.4f},  {0.1f,  0.04f, 0.6f}}}},
}};
// clang-format on

const EffectRow& row(FXSlotEffect effect) {
    // No range check: the value must be a declared case, since a cast from some other integer
    // would read past the table.
    return kEffects[static_cast<size_t>(effect)];
}

} // namespace

std::string_view rawValue(FXSlotEffect effect) {
    return row(effect).raw;
}

std::optional<FXSlotEffect> fxSlotEffectFromRaw(std::string_view raw) {
    return enumFromRaw<FXSlotEffect>(kEffects, raw);
}

std::string_view displayName(FXSlotEffect effect) {
    return row(effect).displayName;
}
std::string_view description(FXSlotEffect effect) {
    return row(effect).description;
}
std::string_view param1Label(FXSlotEffect effect) {
    return row(effect).param1Label;
}
std::string_view param2Label(FXSlotEffect effect) {
    return row(effect).param2Label;
}

FXSlotParams defaultParams(FXSlotEffect effect, int64_t stage) {
    return row(effect).stages[static_cast<size_t>(std::clamp<int64_t>(stage, 0, 2))];
}

void to_json(nlohmann::json& j, FXSlotEffect effect) {
    j = rawValue(effect);
}

void from_json(const nlohmann::json& j, FXSlotEffect& effect) {
    effect = jsonEnum<FXSlotEffect>(j, kEffects, "FXSlotEffect");
}

} // namespace kr
