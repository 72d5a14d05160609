#pragma once

#include "OSC/OSCInbox.h"
#include "OSC/OSCSenderTable.h"
#include "OSC/OSCValue.h"
#include "Platform/Queues/SerialQueue.h"
#include "State/PerformerTargets.h"

#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

class ActionRegistry;
class Actions;
class BindingStore;
class InputMonitor;
class KerfinState;
class LooperState;
class RepeatingTimer;
enum class RuntimeFXPlacement : uint8_t;

// OSC control of the looper over UDP, and the looper's state sent out as OSC.
// The sockets and the table of senders belong to the queue "korvalin.osc";
// the messages read wait in a bounded inbox and are dispatched whole on the
// main queue, in arrival order.
class OSCController : public std::enable_shared_from_this<OSCController> {
public:
    static constexpr int64_t kMinPushHz = 1;
    static constexpr int64_t kMaxPushHz = 120;
    static constexpr int kUnknownLinesPerSecond = 20;

    // Without `listenOnNetwork` only this computer can reach the listener.
    OSCController(Actions& actions, uint16_t port, bool listenOnNetwork = false);
    // Closes the sockets on the queue and joins it.
    ~OSCController();
    OSCController(const OSCController&) = delete;
    OSCController& operator=(const OSCController&) = delete;

    uint16_t udpPort() const { return udpPort_; }
    SerialQueue& queue() { return queue_; }

    // Set by the application on the main thread; each outlives the controller.
    KerfinState* kerfinState = nullptr;
    InputMonitor* monitor = nullptr;
    ActionRegistry* registry = nullptr;
    // The user's bindings: those of source osc fire by their path.
    BindingStore* bindingStore = nullptr;

    // Opens the listener on the loopback interfaces, or on every interface
    // when listening on the network. Once.
    void start();
    // Closes the listener, forgets the senders and ends the state output.
    void stop();

    // Replaces any earlier output: the state bundle goes to host:port `hz`
    // times a second (held within 1...120).
    void attachOutbound(const std::string& host, uint16_t port, int64_t hz,
                        LooperState& looperState);
    void detachOutbound();
    // Where the state goes while the output is attached, at the rate held.
    struct Outbound {
        std::string host;
        uint16_t port = 0;
        int64_t hz = 30;
        LooperState* looperState = nullptr;
    };
    const std::optional<Outbound>& outbound() const { return outbound_; }
    // The senders heard since start, at most OSCSenderTable::kCapacity; read on the queue.
    size_t flowCount();
    // Messages dropped because too many were waiting for the main thread.
    uint64_t droppedCount() const { return inbox_.dropped(); }

    // One message, on the main queue.
    void dispatch(const std::string& address, const std::vector<OSCValue>& args);
    // The bundle one tick sends.
    static std::vector<uint8_t> stateBundle(const LooperState& state);
    void pushState();

private:
    struct Connection;
    struct Listener;

    std::optional<std::string> openListeners();
    std::optional<std::string> valueTarget(const std::string& address) const;
    void receive(Listener& listener);
    void handleDatagram(Listener& listener, size_t size);
    void enqueue(std::string address, std::vector<OSCValue> args);
    void noteDrop();
    void reportDrops();
    void drain();
    void sayUnknown(const std::string& line);
    bool dispatchBinding(std::string_view path, const std::vector<OSCValue>& args);
    void route(const std::string& path, const std::string& address,
               const std::vector<OSCValue>& args);
    void handleTrack(int64_t track, std::string_view sub, const std::vector<OSCValue>& args);
    void handleFX(RuntimeFXPlacement placement, int64_t slot, std::string_view cmd,
                  const std::vector<OSCValue>& args);
    void handleKerfin(std::string_view cmd, const std::vector<OSCValue>& args);

    Actions& actions_;
    uint16_t udpPort_;
    bool listenOnNetwork_;
    PerformerTargets targets_;
    OSCInbox inbox_;

    // The queue's. Its handlers hold `this`, not a shared owner: the last owner
    // let go on the queue's own thread would destroy the queue from inside it.
    // The destructor waits for the queue, so `this` outlives every handler.
    bool closing_ = false;
    std::vector<std::unique_ptr<Listener>> listeners_;
    OSCSenderTable flows_;
    uint64_t unreportedDrops_ = 0;
    bool dropReportDue_ = false;
    std::optional<std::chrono::nanoseconds> lastDropReport_;

    // The main thread's.
    std::chrono::steady_clock::time_point unknownWindow_;
    int unknownShown_ = 0;
    uint64_t unknownHidden_ = 0;
    std::optional<Outbound> outbound_;
    std::shared_ptr<Connection> connection_;
    std::unique_ptr<RepeatingTimer> pushTimer_;

    SerialQueue queue_{"korvalin.osc"};
};

} // namespace kr
