#pragma once

#include "Audio/FXSlotEffect.h"
#include "Audio/FXSlotParams.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace kr {

// One runtime effect slot: an effect, a stage (0, 1, 2 = I, II, III) and the
// user's parameter set per stage; an absent set means the effect's preset.
struct FXSlot {
    FXSlotEffect effect = FXSlotEffect::off;
    int64_t stage = 0;
    std::optional<FXSlotParams> params0 = std::nullopt;
    std::optional<FXSlotParams> params1 = std::nullopt;
    std::optional<FXSlotParams> params2 = std::nullopt;

    bool operator==(const FXSlot&) const = default;

    // The set the processing and the user interface use for the current stage.
    FXSlotParams effectiveParams() const;

    // Stores the current stage's set with one value replaced (unclamped),
    // starting from the effect's preset when the set is absent; a stage
    // outside 0...2 leaves the slot unchanged.
    void setStageParam(float FXSlotParams::*field, float value);
    void setMix(float mix) { setStageParam(&FXSlotParams::mix, mix); }

private:
    std::optional<FXSlotParams>* stageParams();
    const std::optional<FXSlotParams>* stageParams() const;
};

// "effect" and "stage" required ("stage" kept as read); "params0".."params2"
// optional, null counting as absent; absent sets are not written.
void to_json(nlohmann::json& j, const FXSlot& slot);
void from_json(const nlohmann::json& j, FXSlot& slot);

} // namespace kr
