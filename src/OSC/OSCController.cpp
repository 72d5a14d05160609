#include "OSC/OSCController.h"

#include <algorithm>
#include <cstdio>

namespace kr {

OSCController::OSCController(Actions& actions, uint16_t port) : actions_(actions), udpPort_(port) {
}

void OSCController::attachOutbound(const std::string& host, uint16_t port, int64_t hz,
                                   LooperState& looperState) {
    detachOutbound();
    if (port == 0) {
        std::printf("OSC-out: invalid port %u\n", static_cast<unsigned>(port));
        std::fflush(stdout);
        return;
    }
    outbound_ = Outbound{host, port, std::clamp(hz, kMinPushHz, kMaxPushHz), &looperState};
}

} // namespace kr
