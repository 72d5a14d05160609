#include "Kerfin/KerfinEngine.h"

#include <utility>

namespace kr {

KerfinEngine::KerfinEngine(KerfinState& state) : state_(state) {
    pending_.reserve(kQueueReserve);
    drained_.reserve(kQueueReserve);
}

KerfinEngine::~KerfinEngine() = default;

void KerfinEngine::enqueue(const Command& command) {
    std::lock_guard lock(commandLock_);
    pending_.push_back(command);
}

std::span<const KerfinEngine::Command> KerfinEngine::drainCommands() {
    drained_.clear();
    std::lock_guard lock(commandLock_);
    pending_.swap(drained_);
    return drained_;
}

std::shared_ptr<KerfinBuffer>
KerfinEngine::exchangeCachedBuffer(std::shared_ptr<KerfinBuffer> buffer) {
    cachedBuffer_.store(buffer.get(), std::memory_order_release);
    return std::exchange(cachedOwner_, std::move(buffer));
}

} // namespace kr
