#pragma once

#include "Audio/PluginSlots.h"
#include "Platform/Plugins/PluginBlocks.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kr {

// Two hosted instrument slots rendered into buffers of their own and summed
// into the live input; an instrument that fails adds nothing for that buffer.
class AUInstrumentRack {
public:
    static constexpr int64_t kSlotCount = 2;

    struct Slot {
        std::shared_ptr<RenderBlock> renderBlock;
        std::shared_ptr<MidiBlock> midiBlock;
        bool bypass = false;
        std::string name;
    };

    // `maxFrames` is the most frames a render buffer holds.
    explicit AUInstrumentRack(int64_t maxFrames, RenderPassGrace grace = RenderPassGrace());

    // Main thread. Indices outside 0..1 are ignored. `midiBlock` may be null.
    void loadSlot(int64_t index, std::shared_ptr<RenderBlock> renderBlock,
                  std::shared_ptr<MidiBlock> midiBlock, std::string name);
    // Empties a loaded slot and returns once the render has let go of it.
    void unloadSlot(int64_t index);
    void setBypass(int64_t index, bool bypass);
    Slot slot(int64_t index) const;

    // A slot's MIDI block held for the length of a send: while one is held,
    // the main thread does not release the block it names. Taking one neither
    // allocates nor blocks, and letting it go never frees the block.
    class HeldMidiBlock {
    public:
        HeldMidiBlock(const HeldMidiBlock&) = delete;
        HeldMidiBlock& operator=(const HeldMidiBlock&) = delete;
        ~HeldMidiBlock();
        explicit operator bool() const { return block_ != nullptr; }
        MidiBlock* operator->() const { return block_; }

    private:
        friend class AUInstrumentRack;
        explicit HeldMidiBlock(std::atomic<uint32_t>* senders, MidiBlock* block)
            : senders_(senders), block_(block) {}
        std::atomic<uint32_t>* senders_;
        MidiBlock* block_;
    };

    // Any thread (MIDI arrives on its own): the slot's MIDI block, empty when
    // there is none. Hold it only for the send.
    HeldMidiBlock midiBlock(int64_t index) const;

    // Render thread: adds both instruments into the two buffers; `frameCount`
    // is at most maxFrames.
    void render(float* outL, float* outR, int64_t frameCount, const AudioTimeStamp& timestamp);

    uint64_t renderPass() const { return slots_.renderPass(); }

private:
    // Main thread: publishes `block` and releases the one it replaces once no
    // send can still be inside it.
    void replaceMidiBlock(int64_t index, std::shared_ptr<MidiBlock> block);

    PluginSlots<kSlotCount> slots_;
    // The main thread owns each slot's MIDI block; senders read the published
    // pointer and count themselves in `midiSenders_` around the send.
    std::array<std::shared_ptr<MidiBlock>, kSlotCount> ownedMidiBlocks_;
    std::array<std::atomic<MidiBlock*>, kSlotCount> liveMidiBlocks_{};
    mutable std::array<std::atomic<uint32_t>, kSlotCount> midiSenders_{};
    std::array<std::vector<float>, kSlotCount> slotBufsL_, slotBufsR_;
    std::array<std::array<AudioBuffer, 2>, kSlotCount> ablStorages_{};
};

} // namespace kr
