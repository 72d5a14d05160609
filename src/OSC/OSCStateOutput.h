#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr {

class LooperState;
class RepeatingTimer;
class SerialQueue;

// The looper's state sent out as OSC: one bundle to host:port, `hz` times a
// second. Attached and detached on the main thread; its socket belongs to the
// queue it is given, and it is destroyed only once that queue has stopped.
class OSCStateOutput {
public:
    static constexpr int64_t kMinPushHz = 1;
    static constexpr int64_t kMaxPushHz = 120;

    // Where the state goes while attached, at the rate held.
    struct Outbound {
        std::string host;
        uint16_t port = 0;
        int64_t hz = 30;
        LooperState* looperState = nullptr;
    };

    explicit OSCStateOutput(SerialQueue& queue);
    ~OSCStateOutput();
    OSCStateOutput(const OSCStateOutput&) = delete;
    OSCStateOutput& operator=(const OSCStateOutput&) = delete;

    // Replaces any earlier output; the rate is held within kMinPushHz...kMaxPushHz.
    void attach(const std::string& host, uint16_t port, int64_t hz, LooperState& looperState);
    void detach();
    const std::optional<Outbound>& outbound() const { return outbound_; }

    // The bundle one tick sends.
    static std::vector<uint8_t> stateBundle(const LooperState& state);
    void pushState();

    // On the queue, as it ends: closes the socket without a word.
    void shut();

private:
    struct Connection;

    SerialQueue& queue_;
    std::optional<Outbound> outbound_;
    std::shared_ptr<Connection> connection_;
    std::unique_ptr<RepeatingTimer> pushTimer_;
};

} // namespace kr
