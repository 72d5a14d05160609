#pragma once

#include "Audio/RenderPassGrace.h"
#include "Platform/Plugins/PluginBlocks.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kr {

// The slots of a plug-in container. The main thread loads, empties and
// bypasses them; the render thread reads each slot's record through an atomic
// pointer, so that it sees the old record or the new one whole, never a block
// from one and a name from the other. A record taken out is released on the
// main thread, and only after the render-pass grace wait.
template <size_t Count> class PluginSlots {
public:
    struct Record {
        std::shared_ptr<RenderBlock> renderBlock;
        std::string name;
    };

    explicit PluginSlots(RenderPassGrace grace) : grace_(std::move(grace)) {}
    PluginSlots(const PluginSlots&) = delete;
    PluginSlots& operator=(const PluginSlots&) = delete;

    static bool contains(int64_t index) {
        return index >= 0 && index < static_cast<int64_t>(Count);
    }

    // Main thread, like everything up to the render section. Publishes `record`
    // (null empties the slot) and clears the bypass flag; returns once a record
    // it replaced can no longer be in use, and releases it.
    void replace(int64_t index, std::unique_ptr<const Record> record) {
        std::unique_ptr<const Record> old = std::move(owned_[index]);
        owned_[index] = std::move(record);
        live_[index].store(owned_[index].get(), std::memory_order_release);
        bypass_[index].store(false, std::memory_order_relaxed);
        if (old) grace_.wait(renderPass_);
    }

    // The slot's record; an empty record for an empty slot.
    const Record& record(int64_t index) const {
        static const Record empty;
        return owned_[index] ? *owned_[index] : empty;
    }
    bool hasRenderBlock(int64_t index) const { return record(index).renderBlock != nullptr; }

    // A single flag, written directly and read by the render without a lock.
    bool bypass(int64_t index) const { return bypass_[index].load(std::memory_order_relaxed); }
    void setBypass(int64_t index, bool bypass) {
        bypass_[index].store(bypass, std::memory_order_relaxed);
    }

    uint64_t renderPass() const { return renderPass_.load(std::memory_order_relaxed); }

    // Render thread: one pass over the slots that are loaded and not bypassed,
    // in order, calling renderSlot(index, block); then the pass is counted.
    template <typename RenderSlot> void renderEach(RenderSlot&& renderSlot) {
        for (size_t i = 0; i < Count; ++i) {
            if (bypass_[i].load(std::memory_order_relaxed)) continue;
            const Record* record = live_[i].load(std::memory_order_acquire);
            if (record && record->renderBlock) renderSlot(i, *record->renderBlock);
        }
        // Release: what the pass did with the blocks happens before a grace
        // wait sees the count move.
        renderPass_.fetch_add(1, std::memory_order_release);
    }

private:
    std::array<std::unique_ptr<const Record>, Count> owned_;
    std::array<std::atomic<const Record*>, Count> live_{};
    std::array<std::atomic<bool>, Count> bypass_{};
    std::atomic<uint64_t> renderPass_{0};
    RenderPassGrace grace_;
};

} // namespace kr
