/*
 * Runs the loaded effects one after another over the caller's stereo buffers. The main-thread
 * calls fill, empty or bypass entries of the slot container, and process() walks that container
 * and renders each block in place. One pair of temp buffers and one pull-input serve the slots in
 * turn, which works because no two slots render at once.
 */
#include "Audio/AUEffectChain.h"

#include <algorithm>

namespace kr {

AUEffectChain::DryInput::DryInput(const float* left, const float* right, int64_t capacity)
    : left_(left), right_(right), capacity_(capacity) {
}

RenderStatus AUEffectChain::DryInput::pull(RenderFlags&, const AudioTimeStamp&, uint32_t frames,
                                           int64_t, AudioBufferList input) {
    // A one-buffer request gets the left channel alone; buffers past the second are left
    // untouched.
    if (input.size() >= 2) {
        fill(input[0], left_, frames);
        fill(input[1], right_, frames);
    } else if (input.size() == 1) {
        fill(input[0], left_, frames);
    }
    return kRenderNoError;
}

// A unit asking for more frames than the dry copy holds gets what it holds,
// rather than memory beyond it.
void AUEffectChain::DryInput::fill(AudioBuffer& buffer, const float* from, uint32_t frames) const {
    if (!buffer.data) return;
    const auto count = static_cast<uint32_t>(std::min<int64_t>(frames, capacity_));
    std::copy_n(from, count, buffer.data);
    // With a capacity of 512, a request for 1024 frames copies 512 floats and sets byteSize to
    // 2048.
    buffer.byteSize = count * sizeof(float);
}

// dryInput_ keeps raw pointers into the temp vectors, so they must be declared before it and must
// not be resized.
AUEffectChain::AUEffectChain(int64_t maxFrames, RenderPassGrace grace)
    : slots_(std::move(grace)), tempBufL_(maxFrames, 0.0f), tempBufR_(maxFrames, 0.0f),
      maxFrames_(maxFrames), dryInput_(tempBufL_.data(), tempBufR_.data(), maxFrames) {
}

void AUEffectChain::loadSlot(int64_t index, std::shared_ptr<RenderBlock> renderBlock,
                             std::string name) {
    if (!slots_.contains(index)) return;
    using Record = PluginSlots<kSlotCount>::Record;
    slots_.replace(index, std::make_unique<Record>(std::move(renderBlock), std::move(name)));
}

void AUEffectChain::unloadSlot(int64_t index) {
    if (slots_.contains(index) && slots_.hasRenderBlock(index)) slots_.replace(index, nullptr);
}

void AUEffectChain::setBypass(int64_t index, bool bypass) {
    if (slots_.contains(index)) slots_.setBypass(index, bypass);
}

AUEffectChain::Slot AUEffectChain::slot(int64_t index) const {
    if (!slots_.contains(index)) return {};
    const auto& record = slots_.record(index);
    return {record.renderBlock, slots_.bypass(index), record.name};
}

void AUEffectChain::process(float* bufL, float* bufR, int64_t frameCount,
                            const AudioTimeStamp& timestamp) {
    const auto frames = static_cast<uint32_t>(frameCount);
    slots_.renderEach([&](size_t, RenderBlock& block) {
        // Copied anew for each slot, so a unit reads what the slot before it wrote, not the
        // chain's first input.
        std::copy_n(bufL, frameCount, tempBufL_.data());
        std::copy_n(bufR, frameCount, tempBufR_.data());
        ablStorage_ = stereoBuffers(bufL, bufR, frames);
        RenderFlags flags = 0;
        // A failed unit may have overwritten part of the buffers, so both are restored before the
        // next slot runs.
        if (block.render(flags, timestamp, frames, 0, ablStorage_, &dryInput_) != kRenderNoError) {
            std::copy_n(tempBufL_.data(), frameCount, bufL);
            std::copy_n(tempBufR_.data(), frameCount, bufR);
        }
    });
}

} // namespace kr
