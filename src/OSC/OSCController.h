#pragma once

#include "OSC/OSCInbox.h"
#include "OSC/OSCListener.h"
#include "OSC/OSCRouteTable.h"
#include "OSC/OSCStateOutput.h"
#include "OSC/OSCValue.h"
#include "Platform/Queues/SerialQueue.h"
#include "Platform/Queues/Subscription.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kr {

class ActionRegistry;
class Actions;
class BindingStore;
class InputMonitor;
class KerfinState;
class LooperState;

// OSC control of the looper over UDP, and the looper's state sent out as OSC.
// The listener and the state output's socket belong to the queue "korvalin.osc";
// the messages read wait in a bounded inbox and are dispatched whole on the
// main queue, in arrival order, through the route table.
class OSCController : public std::enable_shared_from_this<OSCController> {
public:
    using Outbound = OSCStateOutput::Outbound;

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
    // The user's bindings: those of source osc fire by their path, and their
    // values are never merged in the inbox, so a press and its release both
    // arrive. Set on the main thread; the store outlives the controller.
    void setBindingStore(BindingStore* store);

    // Until the application's actions are wired, messages wait in the inbox
    // (bounded as ever) rather than reach routes that would ignore them.
    void holdMessages();
    // Lets the waiting messages through, in arrival order.
    void releaseMessages();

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
    const std::optional<Outbound>& outbound() const { return output_.outbound(); }
    // The senders heard since start, at most OSCSenderTable::kCapacity; read on the queue.
    size_t flowCount();
    // Messages dropped because too many were waiting for the main thread, or
    // refused as larger than any route reads.
    uint64_t droppedCount() const { return inbox_.dropped() + refused_; }
    // What the messages waiting for the main thread hold.
    size_t bytesWaiting() const { return inbox_.bytesHeld(); }

    // One message, on the main queue.
    void dispatch(const std::string& address, const std::vector<OSCValue>& args);

private:
    enum class Drop { full, tooLarge };

    void enqueue(std::string address, std::vector<OSCValue> args);
    bool bound(std::string_view address) const;
    void noteDrop(Drop drop);
    void reportDrops();
    void drain();

    uint16_t udpPort_;
    bool listenOnNetwork_;
    OSCInbox inbox_;
    std::atomic<uint64_t> refused_ = 0;
    // Main thread.
    bool held_ = false;
    BindingStore* bindingStore_ = nullptr;
    Subscription bindingsWatch_;
    // The bound paths, normalised: written on the main thread, read on the queue.
    mutable std::mutex boundMutex_;
    std::unordered_set<std::string> boundPaths_;

    // Routes on the main thread; the queue reads its value targets too.
    OSCRouteTable routes_;

    // The queue's, and destroyed after its members below once it has stopped.
    // Its handlers hold `this`, not a shared owner: the last owner let go on
    // the queue's own thread would destroy the queue from inside it. The
    // destructor waits for the queue, so `this` outlives every handler.
    SerialQueue queue_{"korvalin.osc"};
    bool closing_ = false;
    OSCListener listener_;
    uint64_t unreportedFull_ = 0;
    uint64_t unreportedTooLarge_ = 0;
    bool dropReportDue_ = false;
    std::optional<std::chrono::nanoseconds> lastDropReport_;

    // Attached on the main thread, sending on the queue.
    OSCStateOutput output_;
};

} // namespace kr
