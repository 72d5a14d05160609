#include "Audio/RuntimeFXRackDSP.h"

#include <algorithm>
#include <cmath>

namespace kr {
namespace {

// Lines an effect left behind are cleared this much per buffer and processor
// (32 KB), instead of a whole slot's megabyte in the buffer that switches.
constexpr int64_t kTidySamples = 8192;

// A stored session may carry values outside 0...1: they are clamped, and NaN
// takes the stage's preset, so that every read stays inside its line and every
// feedback loop stays below unity.
float usable(float value, float preset) {
    return std::isnan(value) ? preset : std::clamp(value, 0.0f, 1.0f);
}

FXSlotParams usableParams(const FXSlot& slot) {
    const FXSlotParams params = slot.effectiveParams();
    const FXSlotParams preset = defaultParams(slot.effect, slot.stage);
    return {.param1 = usable(params.param1, preset.param1),
            .param2 = usable(params.param2, preset.param2),
            .mix = usable(params.mix, preset.mix)};
}

} // namespace

RuntimeFXRackDSP::RuntimeFXRackDSP(double sampleRate)
    : proc0(sampleRate), proc1(sampleRate), proc2(sampleRate) {
}

StereoFrame RuntimeFXRackDSP::process(float left, float right, const RuntimeFXChainState& chain) {
    prepare(chain);
    return process(left, right);
}

void RuntimeFXRackDSP::prepare(const RuntimeFXChainState& chain) {
    for (FXSlotProcessor* proc : {&proc0, &proc1, &proc2})
        proc->tidy(kTidySamples);
    const FXSlot* slots[] = {&chain.slot0, &chain.slot1, &chain.slot2};
    for (int i = 0; i < 3; ++i) {
        prepared_[i].effect = slots[i]->effect;
        if (slots[i]->effect != FXSlotEffect::off) prepared_[i].params = usableParams(*slots[i]);
    }
}

StereoFrame RuntimeFXRackDSP::process(float left, float right) {
    process(&left, &right, 1);
    return {left, right};
}

void RuntimeFXRackDSP::process(float* left, float* right, uint32_t frames) {
    FXSlotProcessor* procs[] = {&proc0, &proc1, &proc2};
    for (int i = 0; i < 3; ++i) {
        const PreparedSlot& slot = prepared_[i];
        if (slot.effect == FXSlotEffect::off) continue;
        if (procs[i]->currentEffect != slot.effect) procs[i]->switchTo(slot.effect);
        procs[i]->processBlock(slot.effect, left, right, frames, slot.params);
    }
}

} // namespace kr
