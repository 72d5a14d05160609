#include "Audio/AUInstrumentRack.h"

#include <algorithm>
#include <thread>
#include <utility>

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
    replaceMidiBlock(index, std::move(midiBlock));
    using Record = PluginSlots<kSlotCount>::Record;
    slots_.replace(index, std::make_unique<Record>(std::move(renderBlock), std::move(name)));
}

void AUInstrumentRack::unloadSlot(int64_t index) {
    if (!slots_.contains(index) || !slots_.hasRenderBlock(index)) return;
    replaceMidiBlock(index, nullptr);
    slots_.replace(index, nullptr);
}

void AUInstrumentRack::setBypass(int64_t index, bool bypass) {
    if (slots_.contains(index)) slots_.setBypass(index, bypass);
}

AUInstrumentRack::Slot AUInstrumentRack::slot(int64_t index) const {
    if (!slots_.contains(index)) return {};
    const auto& record = slots_.record(index);
    return {record.renderBlock, ownedMidiBlocks_[index], slots_.bypass(index), record.name};
}

// The sender counts itself in before it reads the pointer, and the main thread
// publishes before it reads the count (both sequentially consistent): either
// the main thread sees the sender and waits for it, or the sender reads the
// new pointer. The count's release on leaving orders the send before the
// release of the block.
AUInstrumentRack::HeldMidiBlock AUInstrumentRack::midiBlock(int64_t index) const {
    if (!slots_.contains(index)) return HeldMidiBlock(nullptr, nullptr);
    midiSenders_[index].fetch_add(1, std::memory_order_seq_cst);
    return HeldMidiBlock(&midiSenders_[index],
                         liveMidiBlocks_[index].load(std::memory_order_seq_cst));
}

AUInstrumentRack::HeldMidiBlock::~HeldMidiBlock() {
    if (senders_) senders_->fetch_sub(1, std::memory_order_release);
}

void AUInstrumentRack::replaceMidiBlock(int64_t index, std::shared_ptr<MidiBlock> block) {
    std::shared_ptr<MidiBlock> old = std::exchange(ownedMidiBlocks_[index], std::move(block));
    liveMidiBlocks_[index].store(ownedMidiBlocks_[index].get(), std::memory_order_seq_cst);
    if (!old) return;
    // A send is a push into a queue: the wait is short.
    while (midiSenders_[index].load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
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
