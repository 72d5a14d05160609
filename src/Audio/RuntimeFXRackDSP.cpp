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

// The ring modulator keeps only its carrier phase in the processor; "Shape" is unused.
StereoFrame ring(FXSlotProcessor& proc, StereoFrame in, const FXSlotParams& p) {
    const float carrier = proc.oscillate(proc.ringPhase, 30.0f * std::pow(66.666664f, p.param1));
    return {FXSlotProcessor::dryWet(in.left, in.left * carrier, p.mix),
            FXSlotProcessor::dryWet(in.right, in.right * carrier, p.mix)};
}

StereoFrame runEffect(FXSlotProcessor& proc, FXSlotEffect effect, StereoFrame in,
                      const FXSlotParams& p) {
    switch (effect) {
    case FXSlotEffect::off:
        return in;
    case FXSlotEffect::delay:
        return proc.processDelay(in.left, in.right, p);
    case FXSlotEffect::grit:
        return proc.processGrit(in.left, in.right, p);
    case FXSlotEffect::crush:
        return proc.processCrush(in.left, in.right, p);
    case FXSlotEffect::filter:
        return proc.processFilter(in.left, in.right, p);
    case FXSlotEffect::hall:
        return proc.processHall(in.left, in.right, p);
    case FXSlotEffect::chorus:
        return proc.processChorus(in.left, in.right, p);
    case FXSlotEffect::phaser:
        return proc.processPhaser(in.left, in.right, p);
    case FXSlotEffect::flanger:
        return proc.processFlanger(in.left, in.right, p);
    case FXSlotEffect::chopper:
        return proc.processChopper(in.left, in.right, p);
    case FXSlotEffect::radio:
        return proc.processRadio(in.left, in.right, p);
    case FXSlotEffect::wobble:
        return proc.processWobble(in.left, in.right, p);
    case FXSlotEffect::ring:
        return ring(proc, in, p);
    case FXSlotEffect::ghost:
        return proc.processGhost(in.left, in.right, p);
    }
    return in;
}

StereoFrame processSlot(FXSlotProcessor& proc, const RuntimeFXRackDSP::PreparedSlot& slot,
                        StereoFrame in) {
    if (slot.effect == FXSlotEffect::off) return in;
    if (proc.currentEffect != slot.effect) proc.switchTo(slot.effect);
    const StereoFrame out = runEffect(proc, slot.effect, in, slot.params);
    // A NaN that got into the effect's lines would stay there for good.
    if (!isFinite(out)) {
        proc.reset();
        return {};
    }
    return out;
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
    StereoFrame frame{left, right};
    frame = processSlot(proc0, prepared_[0], frame);
    frame = processSlot(proc1, prepared_[1], frame);
    frame = processSlot(proc2, prepared_[2], frame);
    return frame;
}

} // namespace kr
