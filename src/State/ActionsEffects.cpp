#include "State/Actions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace kr {

namespace {

// The wet-mix steps that cycleFXSlotMix walks through.
constexpr std::array<float, 4> kMixSteps = {0.0f, 0.33f, 0.66f, 1.0f};

float clampUnit(float value) {
    return std::clamp(value, 0.0f, 1.0f);
}

auto setStageAmount(WriteFXKind kind, float WriteFXStage::*amount, float value) {
    return [=](TransportState& t) { t.fx.writeFX.stage(kind).*amount = clampUnit(value); };
}

auto setSlotValue(float FXSlotParams::*field, float value) {
    return [=](FXSlot& slot) { slot.setStageParam(field, clampUnit(value)); };
}

// Stage I with all three presets of the effect; earlier settings are gone.
FXSlot freshSlot(FXSlotEffect effect) {
    return {.effect = effect,
            .stage = 0,
            .params0 = defaultParams(effect, 0),
            .params1 = defaultParams(effect, 1),
            .params2 = defaultParams(effect, 2)};
}

FXSlotEffect nextEffect(FXSlotEffect effect) {
    const auto* found = std::find(kAllFXSlotEffects.begin(), kAllFXSlotEffects.end(), effect);
    const auto index = static_cast<size_t>(
        found == kAllFXSlotEffects.end() ? 0 : found - kAllFXSlotEffects.begin());
    return kAllFXSlotEffects[(index + 1) % kAllFXSlotEffects.size()];
}

// The step after the one nearest to `mix`, wrapping from 1 to 0. A tie goes to
// the lower step.
float nextMixStep(float mix) {
    size_t nearest = 0;
    for (size_t i = 1; i < kMixSteps.size(); ++i) {
        if (std::abs(kMixSteps[i] - mix) < std::abs(kMixSteps[nearest] - mix)) nearest = i;
    }
    return kMixSteps[(nearest + 1) % kMixSteps.size()];
}

} // namespace

template <class Change>
void Actions::slotCommand(RuntimeFXPlacement placement, int64_t slot, Change&& change) {
    command([&](TransportState& t) {
        if (FXSlot* target = t.fx.chain(placement).slot(slot)) change(*target);
    });
}

void Actions::setWriteFXEnabled(WriteFXKind kind, bool enabled) {
    command([=](TransportState& t) { t.fx.writeFX.stage(kind).enabled = enabled; });
}

void Actions::setWriteFXSane(WriteFXKind kind, float value) {
    if (std::isnan(value)) return;
    command(setStageAmount(kind, &WriteFXStage::sane, value));
}

void Actions::setWriteFXMess(WriteFXKind kind, float value) {
    if (std::isnan(value)) return;
    command(setStageAmount(kind, &WriteFXStage::mess, value));
}

// The render's automatic gain starts from unity the next time it is switched on.
void Actions::setWriteFXAutoAttenuate(bool enabled) {
    command([=](TransportState& t) {
        t.fx.writeFX.autoAttenuate = enabled;
        if (!enabled) t.resetOutputGain();
    });
}

void Actions::setFXSlotEffect(RuntimeFXPlacement placement, int64_t slot, FXSlotEffect effect) {
    slotCommand(placement, slot, [=](FXSlot& s) { s = freshSlot(effect); });
}

// off → delay → grit → … → ghost → off.
void Actions::cycleFXSlotEffect(RuntimeFXPlacement placement, int64_t slot) {
    slotCommand(placement, slot, [](FXSlot& s) { s = freshSlot(nextEffect(s.effect)); });
}

// I → II → III keep the parameter sets; past III the slot is cleared.
void Actions::cycleFXSlotStage(RuntimeFXPlacement placement, int64_t slot) {
    slotCommand(placement, slot, [](FXSlot& s) {
        if (s.stage < 2)
            ++s.stage;
        else
            s = FXSlot{};
    });
}

// 0 → 0.33 → 0.66 → 1 → 0, from the step nearest to the current mix.
void Actions::cycleFXSlotMix(RuntimeFXPlacement placement, int64_t slot) {
    slotCommand(placement, slot, [](FXSlot& s) { s.setMix(nextMixStep(s.effectiveParams().mix)); });
}

void Actions::clearFXSlot(RuntimeFXPlacement placement, int64_t slot) {
    slotCommand(placement, slot, [](FXSlot& s) { s = FXSlot{}; });
}

void Actions::setFXSlotParam1(RuntimeFXPlacement placement, int64_t slot, float value) {
    if (std::isnan(value)) return;
    slotCommand(placement, slot, setSlotValue(&FXSlotParams::param1, value));
}

void Actions::setFXSlotParam2(RuntimeFXPlacement placement, int64_t slot, float value) {
    if (std::isnan(value)) return;
    slotCommand(placement, slot, setSlotValue(&FXSlotParams::param2, value));
}

void Actions::setFXSlotMix(RuntimeFXPlacement placement, int64_t slot, float value) {
    if (std::isnan(value)) return;
    slotCommand(placement, slot, setSlotValue(&FXSlotParams::mix, value));
}

} // namespace kr
