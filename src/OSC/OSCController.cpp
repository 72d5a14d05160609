/*
 * Carries messages from the listener's queue to the routes on the main thread. A received message
 * goes through enqueue into the inbox; the first one waiting posts a drain, which takes the whole
 * batch and dispatches it to the monitor and the route table. Drops are counted on the queue and
 * reported in batches. The controller must be owned by a shared_ptr: otherwise weak_from_this is
 * empty and the posted drains do nothing.
 */
#include "OSC/OSCController.h"

#include "Input/BindingStore.h"
#include "Input/InputLog.h"
#include "Input/InputMonitor.h"
#include "OSC/OSCArgRules.h"
#include "Platform/Queues/MainQueue.h"

#include <chrono>

namespace kr {

namespace {

constexpr std::chrono::seconds kDropReportInterval{1};

} // namespace

OSCController::OSCController(Actions& actions, uint16_t port, bool listenOnNetwork)
    : udpPort_(port), listenOnNetwork_(listenOnNetwork), routes_(actions),
      listener_(
          queue_.context(), port, listenOnNetwork,
          [this](std::string address, std::vector<OSCValue> args) {
              enqueue(std::move(address), std::move(args));
          },
          [this] {
              ++refused_;
              noteDrop(Drop::tooLarge);
          }),
      output_(queue_) {
}

OSCController::~OSCController() {
    // Runs on the queue, so never beside a read handler; closing_ silences a drop report still on
    // its timer. Stopping the queue comes after, before the members go away.
    queue_.sync([this] {
        closing_ = true;
        listener_.shut();
        output_.shut();
    });
    queue_.stop();
}

void OSCController::start() {
    // Binding to port 0 would let the system pick a port that no sender knows.
    if (udpPort_ == 0) {
        printInputLine("OSC: invalid port 0");
        return;
    }
    const std::optional<std::string> error = queue_.sync([this] {
        auto error = listener_.open();
        if (!error)
            printInputLine("OSC: listening on udp/" + std::to_string(udpPort_) +
                           (listenOnNetwork_ ? " (network)" : " (this computer only)"));
        return error;
    });
    if (error)
        printInputLine("OSC: failed to start listener on port " + std::to_string(udpPort_) + ": " +
                       *error);
}

void OSCController::stop() {
    queue_.sync([this] { listener_.close(); });
    // After the cancelled receive has run.
    queue_.sync([this] {
        listener_.forgetSenders();
        reportDrops();
    });
    detachOutbound();
}

void OSCController::attachOutbound(const std::string& host, uint16_t port, int64_t hz,
                                   LooperState& looperState) {
    output_.attach(host, port, hz, looperState);
}

void OSCController::detachOutbound() {
    output_.detach();
}

void OSCController::setBindingStore(BindingStore* store) {
    bindingStore_ = store;
    bindingsWatch_.reset();
    const auto follow = [this](const std::vector<InputBinding>& bindings) {
        std::unordered_set<std::string> paths;
        for (const InputBinding& binding : bindings)
            if (binding.source == BindingSource::osc && binding.oscPath)
                paths.insert(OSCRouteTable::normalizedPath(*binding.oscPath));
        // The set is built before the lock is taken, so a look-up on the queue waits for no more
        // than a move.
        const std::lock_guard lock(boundMutex_);
        boundPaths_ = std::move(paths);
    };
    // A null store leaves the set empty, so every value target may merge again.
    follow(store ? store->bindings.get() : std::vector<InputBinding>{});
    if (store) bindingsWatch_ = store->bindings.subscribe(follow);
}

void OSCController::holdMessages() {
    held_ = true;
}

void OSCController::releaseMessages() {
    if (!std::exchange(held_, false)) return;
    // A drain that ran while held left its messages in the inbox, and pushes behind them answer
    // joined and post nothing. Without this post they would go on waiting.
    MainQueue::postCommand([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->drain();
    });
}

size_t OSCController::flowCount() {
    return queue_.sync([this] { return listener_.senderCount(); });
}

// Messages that set a value replace one still waiting for the same target:
// only the newest value matters. Not for a bound path: its binding fires on
// the press and releases on the release.
void OSCController::enqueue(std::string address, std::vector<OSCValue> args) {
    // Both look-ups need the address before it is moved into the message.
    auto target = routes_.valueTarget(address);
    if (target && bound(address)) target.reset();
    switch (inbox_.push({std::move(address), std::move(args)}, std::move(target))) {
    case OSCInbox::Outcome::queued:
        // One drain serves the batch: later messages answer joined until take empties the inbox.
        // The weak pointer makes a drain that runs after the controller's end do nothing.
        MainQueue::postCommand([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->drain();
        });
        break;
    case OSCInbox::Outcome::joined:
        break;
    case OSCInbox::Outcome::dropped:
        noteDrop(Drop::full);
        break;
    }
}

bool OSCController::bound(std::string_view address) const {
    const std::string path = OSCRouteTable::normalizedPath(address);
    const std::lock_guard lock(boundMutex_);
    return boundPaths_.contains(path);
}

// At most one line a second, each with the drops since the one before.
void OSCController::noteDrop(Drop drop) {
    ++(drop == Drop::full ? unreportedFull_ : unreportedTooLarge_);
    if (dropReportDue_) return;
    const auto now = queue_.now();
    // With the last report at 10.0 s, a drop at 10.3 s sets a timer of 0.7 s, and drops until then
    // are only counted. The very first drop is reported at once.
    const auto due = lastDropReport_ ? *lastDropReport_ + kDropReportInterval : now;
    if (due <= now) {
        reportDrops();
        return;
    }
    dropReportDue_ = true;
    queue_.postAfter(due - now, [this] {
        if (!closing_) reportDrops();
    });
}

void OSCController::reportDrops() {
    const uint64_t full = std::exchange(unreportedFull_, 0);
    const uint64_t tooLarge = std::exchange(unreportedTooLarge_, 0);
    if (full + tooLarge == 0) return;
    constexpr std::string_view kFull = "too many were waiting";
    constexpr std::string_view kTooLarge = "larger than any address takes";
    // Three of one kind and two of the other give "dropped 5 messages: 3 while too many were
    // waiting, 2 larger than any address takes"; a single cause goes without its own count.
    std::string why;
    if (tooLarge == 0)
        why = kFull;
    else if (full == 0)
        why = kTooLarge;
    else
        why = std::to_string(full) + " while " + std::string(kFull) + ", " +
              std::to_string(tooLarge) + " " + std::string(kTooLarge);
    printInputLine("OSC: dropped " + std::to_string(full + tooLarge) + " messages: " + why);
    dropReportDue_ = false;
    lastDropReport_ = queue_.now();
}

void OSCController::drain() {
    if (held_) return;
    for (const auto& message : inbox_.take())
        dispatch(message.address, message.args);
}

void OSCController::dispatch(const std::string& address, const std::vector<OSCValue>& args) {
    if (monitor) {
        monitor->pushOSC({address, OSCArgRules::pretty(args), std::chrono::system_clock::now()});
        // While the monitor watches OSC, a message is shown but fires no route.
        if (monitor->monitoredSource.get() == BindingSource::osc) return;
    }
    routes_.route(address, args, {kerfinState, registry, bindingStore_});
}

} // namespace kr
