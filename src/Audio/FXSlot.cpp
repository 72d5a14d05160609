/*
 * Resolves which of a slot's three optional parameter sets the current stage uses, and converts
 * the slot to and from JSON. Reads and edits both go through stageParams, which yields null for a
 * stage outside 0...2; reads then fall back to the preset and edits do nothing.
 */
#include "Audio/FXSlot.h"

#include "Platform/Text/JsonCoding.h"

namespace kr {
namespace {

constexpr const char* kParamsKeys[3] = {"params0", "params1", "params2"};

} // namespace

std::optional<FXSlotParams>* FXSlot::stageParams() {
    switch (stage) {
    case 0:
        return &params0;
    case 1:
        return &params1;
    case 2:
        return &params2;
    default:
        return nullptr;
    }
}

const std::optional<FXSlotParams>* FXSlot::stageParams() const {
    return const_cast<FXSlot*>(this)->stageParams();
}

FXSlotParams FXSlot::effectiveParams() const {
    const auto* params = stageParams();
    if (params && *params) return **params;
    return defaultParams(effect, stage);
}

void FXSlot::setStageParam(float FXSlotParams::*field, float value) {
    auto* params = stageParams();
    if (!params) return;
    // Copies the whole set first, so editing mix on an absent set also stores the preset's param1
    // and param2.
    FXSlotParams updated = params->value_or(defaultParams(effect, stage));
    updated.*field = value;
    *params = updated;
}

void to_json(nlohmann::json& j, const FXSlot& slot) {
    j = nlohmann::json{{"effect", slot.effect}, {"stage", slot.stage}};
    const std::optional<FXSlotParams>* sets[3] = {&slot.params0, &slot.params1, &slot.params2};
    for (int i = 0; i < 3; ++i) {
        if (*sets[i]) j[kParamsKeys[i]] = **sets[i];
    }
}

void from_json(const nlohmann::json& j, FXSlot& slot) {
    FXSlot decoded;
    j.at("effect").get_to(decoded.effect);
    decoded.stage = jsonInteger(j.at("stage"));
    std::optional<FXSlotParams>* sets[3] = {&decoded.params0, &decoded.params1, &decoded.params2};
    for (int i = 0; i < 3; ++i) {
        auto it = j.find(kParamsKeys[i]);
        if (it != j.end() && !it->is_null()) *sets[i] = it->get<FXSlotParams>();
    }
    // Assigned last, so a key that throws while decoding leaves the caller's slot as it was.
    slot = decoded;
}

} // namespace kr
