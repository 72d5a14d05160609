#pragma once

#include "Platform/SerialQueue.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kr {

class ActionRegistry;
class Actions;
class InputMonitor;
class KerfinState;
class LooperState;

// OSC control of the looper over UDP, and the looper's state sent out as OSC.
// The listener and the flows run on the queue "korvalin.osc"; the rest on
// the main thread. This form keeps the outbound target; it opens no sockets yet.
class OSCController {
public:
    static constexpr int64_t kMinPushHz = 1;
    static constexpr int64_t kMaxPushHz = 120;

    // Where the state goes, and how often.
    struct Outbound {
        std::string host;
        uint16_t port = 0;
        int64_t hz = 30;
        LooperState* looperState = nullptr;
    };

    OSCController(Actions& actions, uint16_t port);
    OSCController(const OSCController&) = delete;
    OSCController& operator=(const OSCController&) = delete;

    uint16_t udpPort() const { return udpPort_; }
    SerialQueue& queue() { return queue_; }

    // Set by the application; each outlives the controller.
    KerfinState* kerfinState = nullptr;
    InputMonitor* monitor = nullptr;
    ActionRegistry* registry = nullptr;

    void start() {}
    // Also ends the state output.
    void stop() { detachOutbound(); }

    // Replaces any earlier output. Port 0 prints "OSC-out: invalid port 0"
    // and leaves the output off; the rate is held within 1...120 per second.
    void attachOutbound(const std::string& host, uint16_t port, int64_t hz,
                        LooperState& looperState);
    void detachOutbound() { outbound_.reset(); }
    const std::optional<Outbound>& outbound() const { return outbound_; }

private:
    // The address dispatch that fires commands through it is not built yet.
    [[maybe_unused]] Actions& actions_;
    uint16_t udpPort_;
    std::optional<Outbound> outbound_;
    SerialQueue queue_{"korvalin.osc"};
};

} // namespace kr
