/*
 * Serves the stream over TCP through a loopback listener and, when the reach is nearby, a network
 * listener advertised by Bonjour. Both hand connections to accept(); a subscriber then gets the
 * greeting, is read for its identification and pings, and receives what send() is given. Callbacks
 * hold weak pointers and check that their listener, generation or subscriber is still current,
 * since they may arrive after it was replaced. A subscriber has one stream write in flight, while
 * later frames wait in its queue. The state has no lock, so calls and callbacks must not overlap.
 */
#include "KorvalinStream/LocalNetworkDestination.h"

#include "KorvalinStream/VXHostClock.h"
#include "KorvalinStream/VXStreamCodec.h"
#include "KorvalinStream/VXStreamFrameReader.h"
#include "KorvalinStream/VXStreamTXT.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <tuple>
#include <variant>
#include <vector>

namespace kr {

namespace {

using namespace std::chrono_literals;

constexpr int64_t readerCapacity = 12288;
constexpr int64_t largestIncomingFrame = 4096;
constexpr size_t readSize = 4096;
constexpr auto sweepPeriod = 500ms;
constexpr int64_t stalledWriteNs = 4'000'000'000;
constexpr int64_t unidentifiedNs = 5'000'000'000;
constexpr int64_t lateSweepNs = 2'000'000'000;
constexpr auto farewellGrace = 1s;
constexpr double longestBackoff = 30.0;
constexpr std::string_view refusedMessage = "LOCAL NETWORK IS OFF";

// The unsigned difference wraps, and the cast makes it negative when `earlier` lies after `now`:
// from 5 to 3 gives -2, which exceeds no limit.
int64_t since(uint64_t earlier, uint64_t now) {
    return static_cast<int64_t>(now - earlier);
}

bool isStartingOrReady(const VXStreamDestinationStatus::Health& health) {
    using Case = VXStreamDestinationStatus::Health::Case;
    return health.kind == Case::starting || health.kind == Case::ready;
}

} // namespace

// One accepted connection with its backlog. While inFlight is true, frames go to the queue;
// audioQueued must equal the number of its entries marked as audio, as send() relies on it when
// trimming.
struct LocalNetworkDestination::Subscriber {
    Subscriber(std::shared_ptr<TCPConnection> connection, bool isLoopback)
        : connection(std::move(connection)), isLoopback(isLoopback) {}

    struct Entry {
        Frame data;
        // Marks what may be discarded when the peer is slow; other frames stay queued.
        bool audio;
    };

    std::shared_ptr<TCPConnection> connection;
    bool isLoopback;
    uint64_t acceptedAt = VXHostClock::nowNs();
    VXStreamFrameReader reader{readerCapacity, largestIncomingFrame};
    // Absent until the peer has identified itself; sweep() ends connections that leave it so for
    // too long.
    std::optional<VXStream::Sub> sub;
    std::deque<Entry> queue;
    int64_t audioQueued = 0;
    bool inFlight = false;
    uint64_t inFlightSince = 0;
    bool ready = false;

    // A peer that declares itself a probe is identified, but gets no audio and is not listed in
    // status().
    bool isListener() const { return sub && !sub->probe.value_or(false); }
};

LocalNetworkDestination::LocalNetworkDestination(Reach reach, std::optional<uint16_t> loopbackPort,
                                                 std::shared_ptr<TCPNetwork> network,
                                                 std::shared_ptr<Bonjour> bonjour)
    : reach_(reach), loopbackPortOverride_(loopbackPort), network_(std::move(network)),
      bonjour_(std::move(bonjour)) {
}

LocalNetworkDestination::~LocalNetworkDestination() {
    // Listeners serve until cancelled, whoever holds them.
    if (sweepTimer_) sweepTimer_->cancel();
    if (loopback_) loopback_->cancel();
    cancelNetwork();
    for (auto& [_, subscriber] : subs_)
        subscriber->connection->cancel();
}

// --- Lifecycle ---

std::expected<void, VXStreamError>
LocalNetworkDestination::start(std::shared_ptr<const VXStreamLink> link) {
    // The link and running_ are set before any listener is built, because the callbacks and
    // scheduleRebuild() give up without them. A listener that fails shows up in status(), not in
    // the result.
    link_ = std::move(link);
    running_ = true;
    loopbackBackoff_ = networkBackoff_ = 1.0;
    const auto info = link_->info();
    buildLoopback(info);
    if (reach_ == Reach::nearby)
        buildNetwork();
    else
        networkHealth_ = Health::off();
    startSweep();
    return {};
}

void LocalNetworkDestination::stop(const std::optional<Frame>& farewell) {
    // Cleared first, with both generations raised, so that rebuilds already posted and Bonjour
    // answers still on their way find themselves out of date.
    running_ = false;
    ++loopbackGen_;
    ++networkGen_;
    if (sweepTimer_) sweepTimer_->cancel();
    sweepTimer_.reset();
    if (loopback_) loopback_->cancel();
    loopback_.reset();
    cancelNetwork();
    networkListener_.reset();
    // Must precede the clear, since it walks subs_. Afterwards late callbacks of these subscribers
    // fail isCurrent().
    bidFarewell(farewell);
    subs_.clear();
    loopbackHealth_ = networkHealth_ = Health::off();
    boundPort_.reset();
    advertised_.reset();
    changed();
}

// Rebuilds at once what has failed, without waiting out the backoff. The builders raise the
// generation, so a retry already posted does nothing. A loopback that is unavailable for want of a
// port is left alone.
void LocalNetworkDestination::restartIfNeeded() {
    if (!running_ || !link_) return;
    const auto info = link_->info();
    using Case = Health::Case;
    if (loopbackHealth_.kind == Case::failed || loopbackHealth_.kind == Case::off) {
        loopbackBackoff_ = 1.0;
        buildLoopback(info);
    }
    if (reach_ == Reach::nearby && !isStartingOrReady(networkHealth_)) {
        networkBackoff_ = 1.0;
        buildNetwork();
    }
    const uint64_t now = VXHostClock::nowNs();
    // Pending writes are timed afresh, so that time that passed before the restart is not charged
    // to the peers.
    lastSweep_ = now;
    for (auto& [_, subscriber] : subs_)
        if (subscriber->inFlight) subscriber->inFlightSince = now;
    changed();
}

void LocalNetworkDestination::update(const VXStream::Info& info) {
    if (!networkListener_) return;
    serviceName_ = VXStream::stationName(info.appName, info.device);
    serviceTXT_ = VXStream::txt(info);
    // Without a registration yet, the stored name and TXT are picked up by advertise() once the
    // listener is ready.
    if (registration_) registration_->update(serviceName_, serviceTXT_);
}

VXStreamDestinationStatus LocalNetworkDestination::status() const {
    using Case = Health::Case;
    VXStreamDestinationStatus status;
    status.id = id_;
    // The order decides what is shown: one ready listener is enough for ready, and a starting
    // loopback hides a network failure. With the loopback ready and the network failed, health is
    // ready and nearbyFailure below carries the message.
    if (!running_)
        status.health = Health::off();
    else if (loopbackHealth_.kind == Case::ready || networkHealth_.kind == Case::ready)
        status.health = Health::ready();
    else if (loopbackHealth_.kind == Case::starting)
        status.health = Health::starting();
    else if (networkHealth_.kind == Case::failed && reach_ == Reach::nearby)
        status.health = Health::failed(networkHealth_.message);
    else if (networkHealth_.kind == Case::starting)
        status.health = Health::starting();
    else if (loopbackHealth_.kind == Case::unavailable || loopbackHealth_.kind == Case::failed)
        status.health = Health::failed(loopbackHealth_.message);
    else
        status.health = Health::starting();

    for (const auto& [_, subscriber] : subs_) {
        if (!subscriber->isListener()) continue;
        status.listeners.push_back({.app = subscriber->sub->app,
                                    .appName = subscriber->sub->an,
                                    .device = subscriber->sub->dev,
                                    .isThisDevice = subscriber->isLoopback,
                                    .destination = id_});
    }
    // Plain byte order of UTF-8 is code-point order.
    std::ranges::stable_sort(status.listeners, [](const auto& a, const auto& b) {
        return std::tie(a.appName, a.device) < std::tie(b.appName, b.device);
    });
    status.bytesSent = totalBytes_;
    status.queueDrops = totalDrops_;
    status.loopbackPort = boundPort_;
    status.networkDenied = denied_;
    // A refusal is told by networkDenied alone, so its message is not repeated here.
    if (running_ && reach_ == Reach::nearby && !denied_ && networkHealth_.kind == Case::failed)
        status.nearbyFailure = networkHealth_.message;
    status.advertisedName = advertised_;
    return status;
}

void LocalNetworkDestination::changed() const {
    if (link_ && link_->changed) link_->changed();
}

// --- Listeners ---

void LocalNetworkDestination::buildLoopback(const VXStream::Info& info) {
    ++loopbackGen_;
    if (loopback_) loopback_->cancel();
    loopback_.reset();
    // The old port is forgotten until the new listener reports its own.
    boundPort_.reset();
    const auto port =
        loopbackPortOverride_ ? loopbackPortOverride_ : VXStream::loopbackPort(info.app);
    if (!port) {
        loopbackHealth_ = Health::unavailable("no loopback port for " + info.app);
        return;
    }
    auto listener = network_->loopbackListener(*port, {.includePeerToPeer = false});
    loopbackHealth_ = Health::starting();
    // Set before the start, because loopbackState() ignores a listener that is not loopback_.
    loopback_ = listener;
    startListener(listener, true);
}

// Both listeners hand their connections to accept(); their states go to the
// handler of their kind, which checks that the listener is still current.
void LocalNetworkDestination::startListener(const std::shared_ptr<TCPListener>& listener,
                                            bool loopback) {
    // The listener keeps these handlers and this object keeps the listener, so strong pointers
    // here would hold both alive for good.
    std::weak_ptr weak = weak_from_this();
    std::weak_ptr weakListener = listener;
    listener->setNewConnectionHandler([weak, loopback](std::shared_ptr<TCPConnection> connection) {
        if (auto self = weak.lock()) self->accept(std::move(connection), loopback);
    });
    listener->setStateHandler([weak, weakListener, loopback](const TCPListener::State& state) {
        auto self = weak.lock();
        if (!self) return;
        if (loopback)
            self->loopbackState(weakListener.lock(), state);
        else
            self->networkState(weakListener.lock(), state);
    });
    listener->start();
}

void LocalNetworkDestination::loopbackState(const std::shared_ptr<TCPListener>& listener,
                                            const TCPListener::State& state) {
    if (!listener || listener != loopback_) return;
    using Case = TCPListener::State::Case;
    switch (state.kind) {
    case Case::ready:
        // Port 0 means that none was reported and is kept as absent.
        boundPort_ = state.port ? std::optional(state.port) : std::nullopt;
        loopbackHealth_ = Health::ready();
        loopbackBackoff_ = 1.0;
        break;
    case Case::failed:
        boundPort_.reset();
        loopbackHealth_ = Health::failed("loopback: " + state.error);
        // The health is already failed by now, so the cancelled state that follows leaves the
        // message standing.
        listener->cancel();
        scheduleRebuild(true);
        break;
    case Case::cancelled:
        // Changes just a starting or ready health; a failure keeps its reason.
        if (isStartingOrReady(loopbackHealth_)) loopbackHealth_ = Health::off();
        break;
    }
    changed();
}

// The network listener opens only where the station can be found: Bonjour is
// asked first, and while it does not answer the broadcast stays on the
// loopback. A retry keeps showing why until Bonjour answers.
void LocalNetworkDestination::buildNetwork() {
    ++networkGen_;
    cancelNetwork();
    networkListener_.reset();
    advertised_.reset();
    if (networkHealth_.kind != Health::Case::failed) networkHealth_ = Health::starting();
    // Counts as an ordinary failure, so it is tried again with the growing delay.
    if (!bonjour_) return networkFailed("no Bonjour service to advertise with");
    std::weak_ptr weak = weak_from_this();
    bonjour_->checkAvailable(
        [weak, generation = networkGen_](const Bonjour::Availability& availability) {
            if (auto self = weak.lock()) self->bonjourChecked(generation, availability);
        });
}

void LocalNetworkDestination::bonjourChecked(int64_t generation,
                                             const Bonjour::Availability& availability) {
    // A stop or a newer build has raised networkGen_, and an answer to the older check ends here.
    if (!running_ || !link_ || generation != networkGen_) return;
    if (availability)
        openNetwork(link_->info());
    else
        bonjourFailed(availability.error());
    changed();
}

void LocalNetworkDestination::openNetwork(const VXStream::Info& info) {
    auto listener = network_->networkListener({.includePeerToPeer = true});
    // Stored before the listener starts, because advertise() reads them when it becomes ready.
    serviceName_ = VXStream::stationName(info.appName, info.device);
    serviceTXT_ = VXStream::txt(info);
    networkHealth_ = Health::starting();
    networkListener_ = listener;
    startListener(listener, false);
}

void LocalNetworkDestination::networkState(const std::shared_ptr<TCPListener>& listener,
                                           const TCPListener::State& state) {
    if (!listener || listener != networkListener_) return;
    using Case = TCPListener::State::Case;
    switch (state.kind) {
    case Case::ready:
        networkHealth_ = Health::ready();
        // A ready listener withdraws an earlier refusal and brings the retry delay back to one
        // second.
        denied_ = false;
        networkBackoff_ = 1.0;
        advertise(state.port);
        break;
    case Case::failed:
        networkFailed(state.error);
        break;
    case Case::cancelled:
        // cancelNetwork() leaves the listener current, so its cancelled state arrives here after a
        // failure or refusal too and must not wipe out the reason.
        if (networkHealth_.kind != Health::Case::failed) networkHealth_ = Health::off();
        break;
    }
    changed();
}

// The listener's port is known only once it is ready; the service follows it.
void LocalNetworkDestination::advertise(uint16_t port) {
    // A registration belongs to one port, so the one before is withdrawn first.
    if (registration_) registration_->cancel();
    registration_.reset();
    auto registration =
        bonjour_->advertise(serviceName_, std::string(VXStream::serviceType), port, serviceTXT_);
    std::weak_ptr weak = weak_from_this();
    std::weak_ptr weakListener = networkListener_;
    std::weak_ptr weakRegistration = registration;
    registration->setStateHandler(
        [weak, weakListener, weakRegistration](const BonjourRegistration::State& state) {
            if (auto self = weak.lock())
                self->registrationState(weakListener.lock(), weakRegistration.lock(), state);
        });
    registration_ = std::move(registration);
}

void LocalNetworkDestination::registrationState(
    const std::shared_ptr<TCPListener>& listener,
    const std::shared_ptr<BonjourRegistration>& registration,
    const BonjourRegistration::State& state) {
    // Both must still be current: a replaced registration could otherwise set a name that is no
    // longer advertised.
    if (!listener || listener != networkListener_ || !registration || registration != registration_)
        return;
    using Case = BonjourRegistration::State::Case;
    // Bonjour may choose another name when the wanted one is taken, so the reported name is kept
    // rather than serviceName_.
    if (state.kind == Case::registered)
        advertised_ = state.name;
    else if (state.kind != Case::removed)
        bonjourFailed(state);
    changed();
}

void LocalNetworkDestination::bonjourFailed(const BonjourRegistration::State& state) {
    if (state.kind == BonjourRegistration::State::Case::refused)
        networkRefused();
    else
        networkFailed(state.error);
}

// The system will not let this program use the local network: no rebuild until
// the user acts and the broadcast resumes.
void LocalNetworkDestination::networkRefused() {
    denied_ = true;
    networkHealth_ = Health::failed(std::string(refusedMessage));
    advertised_.reset();
    cancelNetwork();
}

void LocalNetworkDestination::networkFailed(const std::string& message) {
    // An ordinary failure is not a refusal. Clearing the flag lets status() report the message as
    // nearbyFailure.
    denied_ = false;
    networkHealth_ = Health::failed(message);
    advertised_.reset();
    cancelNetwork();
    scheduleRebuild(false);
}

// Cancels the network listener and its service; the listener stays current
// so that its cancelled state is still recognised.
void LocalNetworkDestination::cancelNetwork() {
    if (registration_) registration_->cancel();
    registration_.reset();
    if (networkListener_) networkListener_->cancel();
}

void LocalNetworkDestination::scheduleRebuild(bool loopback) {
    if (!running_ || !link_) return;
    double& backoff = loopback ? loopbackBackoff_ : networkBackoff_;
    const int64_t generation = loopback ? loopbackGen_ : networkGen_;
    // Takes the present delay and doubles it for next time: 1, 2, 4, 8, 16, then 30 seconds from
    // there on. Reaching ready sets it back to 1.
    const double delay = backoff;
    backoff = std::min(2 * delay, longestBackoff);
    std::weak_ptr weak = weak_from_this();
    link_->queue->postAfter(
        std::chrono::duration_cast<TaskQueue::Duration>(std::chrono::duration<double>(delay)),
        [weak, loopback, generation] {
            auto self = weak.lock();
            if (!self || !self->running_ || !self->link_) return;
            // Something else rebuilt or stopped this listener during the delay, so this retry is
            // dropped.
            if (generation != (loopback ? self->loopbackGen_ : self->networkGen_)) return;
            if (loopback)
                self->buildLoopback(self->link_->info());
            else
                self->buildNetwork();
            self->changed();
        });
}

// --- Subscribers ---

void LocalNetworkDestination::accept(std::shared_ptr<TCPConnection> connection, bool loopback) {
    // Connections beyond the limit, or arriving after a stop, are cancelled without ever becoming
    // subscribers.
    if (!running_ || !link_ || std::ssize(subs_) >= maxConnections) return connection->cancel();
    auto subscriber = std::make_shared<Subscriber>(connection, loopback);
    // The map is what keeps the subscriber alive, as the handlers hold it weakly. It is filled
    // before the start so that the ready state passes isCurrent().
    subs_.emplace(connection.get(), subscriber);
    std::weak_ptr weak = weak_from_this();
    std::weak_ptr weakSubscriber = subscriber;
    connection->setStateHandler([weak, weakSubscriber](const TCPConnection::State& state) {
        auto self = weak.lock();
        auto subscriber = weakSubscriber.lock();
        if (self && subscriber) self->connectionState(subscriber, state);
    });
    connection->start();
}

void LocalNetworkDestination::connectionState(const std::shared_ptr<Subscriber>& subscriber,
                                              const TCPConnection::State& state) {
    using Case = TCPConnection::State::Case;
    switch (state.kind) {
    case Case::ready:
        if (!isCurrent(*subscriber) || !link_) return;
        // send() skips a subscriber until this is set, so no stream frame can come ahead of the
        // greeting.
        subscriber->ready = true;
        // The first frame is written at once and the others wait behind it. They are queued as
        // non-audio, so trimming cannot remove them.
        for (auto& frame : link_->greeting()) {
            if (!subscriber->inFlight)
                transmit(subscriber, std::move(frame));
            else
                subscriber->queue.push_back({std::move(frame), false});
        }
        readNext(subscriber);
        break;
    case Case::failed:
    case Case::cancelled:
        // Also reached through drop()'s own cancel; the subscriber is then no longer in the map
        // and nothing happens.
        drop(*subscriber, false);
        break;
    case Case::setup:
    case Case::preparing:
    case Case::waiting:
        break;
    }
}

void LocalNetworkDestination::readNext(const std::shared_ptr<Subscriber>& subscriber) {
    std::weak_ptr weak = weak_from_this();
    std::weak_ptr weakSubscriber = subscriber;
    // Asks for at least one byte and at most readSize. The next read is requested after received()
    // has handled this one, so a peer's bytes are processed in order.
    subscriber->connection->receive(
        1, readSize,
        [weak, weakSubscriber](TCPConnection::Bytes bytes, bool complete,
                               const std::optional<std::string>& error) {
            auto self = weak.lock();
            auto subscriber = weakSubscriber.lock();
            if (self && subscriber && self->isCurrent(*subscriber))
                self->received(subscriber, bytes, complete, error.has_value());
        });
}

// A peer's bytes are outside input: anything malformed ends only that subscriber.
void LocalNetworkDestination::received(const std::shared_ptr<Subscriber>& subscriber,
                                       const TCPConnection::Bytes& bytes, bool complete,
                                       bool failed) {
    if (!subscriber->reader.append(bytes)) return drop(*subscriber, false);
    const auto drained =
        subscriber->reader.drain([&](const VXStreamFrame& frame, int64_t /*frameBytes*/) {
            if (const auto* sub = std::get_if<VXStreamFrame::Sub>(&frame.value)) {
                // From here on the peer can receive audio, unless it is a probe, and sweep() no
                // longer counts it as silent. A later Sub replaces the earlier one.
                subscriber->sub = sub->sub;
                changed();
            } else if (const auto* ping = std::get_if<VXStreamFrame::Ping>(&frame.value)) {
                answerPing(*subscriber, ping->t1);
            }
        });
    // Tested after draining, so frames that arrive together with the end of the stream are still
    // handled.
    if (!drained || complete || failed) return drop(*subscriber, false);
    readNext(subscriber);
}

// Straight onto the connection, past the backlog, so the peer's clock estimate
// never waits for audio.
void LocalNetworkDestination::answerPing(Subscriber& subscriber, uint64_t t1) {
    // t1 goes back as it came; t2 and t3 are two readings of the same clock. inFlight is left
    // untouched, so this write neither holds up the queue nor is timed by sweep().
    if (!link_) return;
    const uint64_t t2 = link_->epochNowNs();
    const uint64_t t3 = link_->epochNowNs();
    auto pong = VXStreamCodec::encodePong(t1, t2, t3);
    const auto size = static_cast<int64_t>(pong.size());
    std::weak_ptr weak = weak_from_this();
    subscriber.connection->send(std::move(pong), [weak, size](const std::optional<std::string>&) {
        if (auto self = weak.lock()) self->totalBytes_ += size;
    });
}

void LocalNetworkDestination::send(const Frame& frame, bool isAudio) {
    for (auto& [_, subscriber] : subs_) {
        // Frames sent before the connection is ready are not saved for it; the greeting is what it
        // starts from.
        if (!subscriber->ready) continue;
        if (isAudio && !subscriber->isListener()) continue;
        if (!subscriber->inFlight) {
            transmit(subscriber, frame);
            continue;
        }
        auto& queue = subscriber->queue;
        queue.push_back({frame, isAudio});
        if (!isAudio) continue;
        ++subscriber->audioQueued;
        // Discards the oldest audio first, so a slow peer falls behind by a bounded amount and
        // resumes with recent sound. Since audioQueued is above the limit, the search is certain
        // to find an entry, and erase() is not given the end.
        while (subscriber->audioQueued > VXStream::subscriberQueueFrames) {
            queue.erase(std::ranges::find_if(queue, [](const auto& entry) { return entry.audio; }));
            --subscriber->audioQueued;
            ++totalDrops_;
        }
    }
}

// Must be called with no stream write in flight, or from the completion of the last one. The flag
// stays true across the joined writes below, so frames from send() keep queueing behind them in
// order.
void LocalNetworkDestination::transmit(const std::shared_ptr<Subscriber>& subscriber, Frame data) {
    subscriber->inFlight = true;
    subscriber->inFlightSince = VXHostClock::nowNs();
    const auto size = static_cast<int64_t>(data.size());
    std::weak_ptr weak = weak_from_this();
    std::weak_ptr weakSubscriber = subscriber;
    subscriber->connection->send(
        std::move(data), [weak, weakSubscriber, size](const std::optional<std::string>& error) {
            auto self = weak.lock();
            if (!self) return;
            // Counted before the subscriber is checked, since the bytes went out even if it has
            // been dropped meanwhile.
            if (!error) self->totalBytes_ += size;
            auto subscriber = weakSubscriber.lock();
            if (!subscriber || !self->isCurrent(*subscriber)) return;
            if (error) return self->drop(*subscriber, false);
            if (subscriber->queue.empty()) {
                subscriber->inFlight = false;
                return;
            }
            // What piled up meanwhile leaves in one write.
            Frame joined;
            for (const auto& entry : subscriber->queue)
                joined.insert(joined.end(), entry.data.begin(), entry.data.end());
            // Both are reset together, or the audio count would no longer match the queue.
            subscriber->queue.clear();
            subscriber->audioQueued = 0;
            self->transmit(subscriber, std::move(joined));
        });
}

// True while the map still holds this very subscriber. Callbacks ask this first, because a
// subscriber can outlive its entry for as long as somebody holds a pointer to it.
bool LocalNetworkDestination::isCurrent(const Subscriber& subscriber) const {
    const auto found = subs_.find(subscriber.connection.get());
    return found != subs_.end() && found->second.get() == &subscriber;
}

void LocalNetworkDestination::drop(const Subscriber& subscriber, bool force) {
    if (!isCurrent(subscriber)) return;
    // Copied because the erase may destroy the subscriber that the reference names. Erasing before
    // cancelling also turns the resulting cancelled state into a no-op.
    const auto connection = subscriber.connection;
    subs_.erase(connection.get());
    if (force)
        connection->forceCancel();
    else
        connection->cancel();
    changed();
}

void LocalNetworkDestination::startSweep() {
    if (sweepTimer_) sweepTimer_->cancel();
    // Starts the interval now, so that the first sweep does not measure from an earlier run.
    lastSweep_ = VXHostClock::nowNs();
    std::weak_ptr weak = weak_from_this();
    sweepTimer_ = link_->queue->repeat(sweepPeriod, [weak] {
        if (auto self = weak.lock()) self->sweep();
    });
}

void LocalNetworkDestination::sweep() {
    const uint64_t now = VXHostClock::nowNs();
    // Sweeps are due every 500 ms, so a gap above two seconds means that this queue was late.
    // Completions may then be waiting behind it, and writes would look stalled that are not.
    if (since(lastSweep_, now) <= lateSweepNs) {
        // Gathered first, since drop() erases from the map this loop is walking.
        std::vector<const Subscriber*> expired;
        for (const auto& [_, subscriber] : subs_) {
            const bool stalled =
                subscriber->inFlight && since(subscriber->inFlightSince, now) > stalledWriteNs;
            // Five seconds without a Sub frame end the connection, which frees its place under
            // maxConnections.
            const bool silent =
                !subscriber->sub && since(subscriber->acceptedAt, now) > unidentifiedNs;
            if (stalled || silent) expired.push_back(subscriber.get());
        }
        for (const auto* subscriber : expired)
            drop(*subscriber, true);
    } else {
        // The queue was held up, not the peers: nobody is judged on that pass.
        for (auto& [_, subscriber] : subs_)
            if (subscriber->inFlight) subscriber->inFlightSince = now;
    }
    lastSweep_ = now;
}

void LocalNetworkDestination::bidFarewell(const std::optional<Frame>& farewell) {
    std::weak_ptr weak = weak_from_this();
    for (auto& [_, subscriber] : subs_) {
        // The backlog is thrown away, so the farewell follows directly on a write already under
        // way.
        subscriber->queue.clear();
        subscriber->audioQueued = 0;
        auto connection = subscriber->connection;
        if (!farewell || !subscriber->ready) {
            connection->cancel();
            continue;
        }
        const auto size = static_cast<int64_t>(farewell->size());
        // The callback owns the connection, because stop() clears the subscribers right after this
        // and the farewell still has to go out.
        connection->send(*farewell,
                         [weak, connection, size](const std::optional<std::string>& error) {
                             connection->cancel();
                             auto self = weak.lock();
                             if (!self) return;
                             if (!error) self->totalBytes_ += size;
                             self->changed();
                         });
        // Ends a connection whose farewell has not completed within a second; the lambda keeps it
        // alive until then.
        link_->queue->postAfter(farewellGrace, [connection] { connection->forceCancel(); });
    }
}

} // namespace kr
