#include "Audio/LineBurst.h"

#include <algorithm>

namespace kr {

LineBurst::LineBurst(int64_t capacity)
    : stretches_(std::make_unique<Stretch[]>(static_cast<size_t>(capacity))), capacity_(capacity) {
}

void LineBurst::issue() {
    constexpr uintptr_t kLine = 64;
    for (int64_t i = 0; i < count_; ++i) {
        const auto first = reinterpret_cast<uintptr_t>(stretches_[i].at);
        const uintptr_t end = first + std::max<size_t>(stretches_[i].bytes, 1);
        // Asking for a line is no access: one beyond the object does no harm.
        for (uintptr_t at = first & ~(kLine - 1); at < end; at += kLine)
            __builtin_prefetch(reinterpret_cast<const void*>(at));
    }
    count_ = 0;
}

} // namespace kr
