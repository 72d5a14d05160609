#pragma once

#include "Kerfin/KerfinBuffer.h"
#include "Kerfin/KerfinCommand.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kr {

class KerfinState;

// The sampler's real-time engine. The state it reads outlives it.
class KerfinEngine {
public:
    using Command = KerfinCommand;

    explicit KerfinEngine(KerfinState& state);
    ~KerfinEngine();
    KerfinEngine(const KerfinEngine&) = delete;
    KerfinEngine& operator=(const KerfinEngine&) = delete;

    // Any thread; taken whole by the next render cycle.
    void enqueue(const Command& command);

    // Main thread: the buffer the engine plays and records into, preferred
    // over the state's. Returns the one it replaces, which the caller keeps
    // until two more render cycles have completed.
    std::shared_ptr<KerfinBuffer> exchangeCachedBuffer(std::shared_ptr<KerfinBuffer> buffer);
    KerfinBuffer* cachedBuffer() const { return cachedBuffer_.load(std::memory_order_acquire); }

    // Completed render cycles; buffers a cycle may still read are kept until
    // this has moved on twice.
    uint64_t renderCycles() const { return renderCycles_.load(std::memory_order_acquire); }
    void advanceRenderCycle() { renderCycles_.fetch_add(1, std::memory_order_acq_rel); }

    // Render thread: the commands queued since the last drain, in order, valid
    // until the next drain. Never allocates: the queue swaps with a spare list
    // that keeps its room.
    std::span<const Command> drainCommands();

private:
    static constexpr size_t kQueueReserve = 256;

    KerfinState& state_;

    std::mutex commandLock_; // guards pending_
    std::vector<Command> pending_;
    std::vector<Command> drained_; // render thread only

    std::shared_ptr<KerfinBuffer> cachedOwner_; // main thread
    std::atomic<KerfinBuffer*> cachedBuffer_{nullptr};
    std::atomic<uint64_t> renderCycles_{0};
};

} // namespace kr
