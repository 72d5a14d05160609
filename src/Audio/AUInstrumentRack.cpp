#include "Audio/AUInstrumentRack.h"

#include <algorithm>

namespace kr {

AUInstrumentRack::AUInstrumentRack(int64_t maxFrames, RenderPassGrace grace)
    : slots_(std::move(grace)) {
    for (size_t i = 0; i < kSlotCount; ++i) {
        slotBufsL_[i].assign(maxFrames, 0.0f);
        slotBufsR_[i].assign(maxFrames, 0.0f);
    }
}

void AUInstrumentRack::loadSlot(int64_t index, std::shared_ptr<RenderBlock> renderBlock,
                                std::shared_ptr<MidiBlock> midiBlock, std::string name) {
    if (!slots_.contains(index)) return;
    midiBlocks_[index].store(std::move(midiBlock));
    using Record = PluginSlots<kSlotCount>::Record;
    slots_.replace(index, std::make_unique<Record>(std::move(renderBlock), std::move(name)));
}

void AUInstrumentRack::unloadSlot(int64_t index) {
    if (!slots_.contains(index) || !slots_.hasRenderBlock(index)) return;
    midiBlocks_[index].store(nullptr);
    slots_.replace(index, nullptr);
}

void AUInstrumentRack::setBypass(int64_t index, bool bypass) {
    if (slots_.contains(index)) slots_.setBypass(index, bypass);
}

AUInstrumentRack::Slot AUInstrumentRack::slot(int64_t index) const {
    if (!slots_.contains(index)) return {};
    const auto& record = slots_.record(index);
    return {record.renderBlock, midiBlock(index), slots_.bypass(index), record.name};
}

std::shared_ptr<MidiBlock> AUInstrumentRack::midiBlock(int64_t index) const {
    return slots_.contains(index) ? midiBlocks_[index].load() : nullptr;
}

void AUInstrumentRack::render(float* outL, float* outR, int64_t frameCount,
                              const AudioTimeStamp& timestamp) {
    const auto frames = static_cast<uint32_t>(frameCount);
    slots_.renderEach([&](size_t i, RenderBlock& block) {
        float* left = slotBufsL_[i].data();
        float* right = slotBufsR_[i].data();
        std::fill_n(left, frameCount, 0.0f);
        std::fill_n(right, frameCount, 0.0f);
        ablStorages_[i] = stereoBuffers(left, right, frames);
        RenderFlags flags = 0;
        const RenderStatus status =
            block.render(flags, timestamp, frames, 0, ablStorages_[i], nullptr);
        if (status != kRenderNoError || frameCount <= 0) return;
        for (int64_t k = 0; k < frameCount; ++k) {
            outL[k] += left[k];
            outR[k] += right[k];
        }
    });
}

} // namespace kr
