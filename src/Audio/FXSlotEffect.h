#pragma once

#include "Audio/FXSlotParams.h"

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace kr {

// The effect of a runtime effect slot; `off` passes the signal unchanged.
enum class FXSlotEffect : uint8_t {
    off,
    delay,
    grit,
    crush,
    filter,
    hall,
    chorus,
    phaser,
    flanger,
    chopper,
    radio,
    wobble,
    ring,
    ghost,
};

// Every case in declaration order (what the effect-cycling command steps through).
inline constexpr std::array<FXSlotEffect, 14> kAllFXSlotEffects = {
    FXSlotEffect::off,     FXSlotEffect::delay,   FXSlotEffect::grit,   FXSlotEffect::crush,
    FXSlotEffect::filter,  FXSlotEffect::hall,    FXSlotEffect::chorus, FXSlotEffect::phaser,
    FXSlotEffect::flanger, FXSlotEffect::chopper, FXSlotEffect::radio,  FXSlotEffect::wobble,
    FXSlotEffect::ring,    FXSlotEffect::ghost,
};

// The selectable effects, in the order the user interface offers them.
inline constexpr std::array<FXSlotEffect, 13> kFXSlotEffectPalette = {
    FXSlotEffect::delay,   FXSlotEffect::grit,   FXSlotEffect::crush,  FXSlotEffect::filter,
    FXSlotEffect::hall,    FXSlotEffect::chorus, FXSlotEffect::phaser, FXSlotEffect::flanger,
    FXSlotEffect::chopper, FXSlotEffect::radio,  FXSlotEffect::wobble, FXSlotEffect::ring,
    FXSlotEffect::ghost,
};

std::string_view rawValue(FXSlotEffect effect);
std::optional<FXSlotEffect> fxSlotEffectFromRaw(std::string_view raw);

std::string_view displayName(FXSlotEffect effect);
std::string_view description(FXSlotEffect effect);
std::string_view param1Label(FXSlotEffect effect);
std::string_view param2Label(FXSlotEffect effect);

// The preset of stage I, II or III (0, 1, 2); other stages read the nearest one.
FXSlotParams defaultParams(FXSlotEffect effect, int64_t stage);

// Written as the raw value; an unknown raw value fails to decode.
void to_json(nlohmann::json& j, FXSlotEffect effect);
void from_json(const nlohmann::json& j, FXSlotEffect& effect);

} // namespace kr
