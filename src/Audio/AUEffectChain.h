#pragma once

#include "Audio/PluginSlots.h"
#include "Platform/Plugins/PluginBlocks.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kr {

// Eight hosted effect slots run in series, in place, on the render thread. Each
// unit reads the signal as it entered its slot (the dry copy) through its
// pull-input and writes over the caller's buffers; a unit that fails passes
// its input through for that buffer.
class AUEffectChain {
public:
    static constexpr int64_t kSlotCount = 8;

    struct Slot {
        std::shared_ptr<RenderBlock> renderBlock;
        bool bypass = false;
        std::string name;
    };

    // `maxFrames` is the most frames a render buffer holds.
    explicit AUEffectChain(int64_t maxFrames, RenderPassGrace grace = RenderPassGrace());

    // Main thread. Indices outside 0..7 are ignored.
    void loadSlot(int64_t index, std::shared_ptr<RenderBlock> renderBlock, std::string name);
    // Empties a loaded slot and returns once the render has let go of it.
    void unloadSlot(int64_t index);
    void setBypass(int64_t index, bool bypass);
    Slot slot(int64_t index) const;

    // Render thread: `frameCount` is at most maxFrames.
    void process(float* bufL, float* bufR, int64_t frameCount, const AudioTimeStamp& timestamp);

    // Completed passes; every process() call counts, whatever the slots hold.
    uint64_t renderPass() const { return slots_.renderPass(); }
    int64_t maxFrames() const { return maxFrames_; }

private:
    // Hands the slot being rendered the dry copy of its input.
    class DryInput final : public PullInputBlock {
    public:
        DryInput(const float* left, const float* right, int64_t capacity);
        RenderStatus pull(RenderFlags& flags, const AudioTimeStamp& timestamp, uint32_t frames,
                          int64_t inputBus, AudioBufferList input) override;

    private:
        void fill(AudioBuffer& buffer, const float* from, uint32_t frames) const;

        const float* left_;
        const float* right_;
        int64_t capacity_;
    };

    PluginSlots<kSlotCount> slots_;
    std::vector<float> tempBufL_, tempBufR_;
    int64_t maxFrames_;
    std::array<AudioBuffer, 2> ablStorage_{};
    DryInput dryInput_;
};

} // namespace kr
