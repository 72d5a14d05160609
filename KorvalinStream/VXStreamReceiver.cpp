/*
 * Runs a reconnecting client for one audio stream: bytes from a TCP connection are cut into
 * frames, and audio, pause states and clock replies go from there into a shared timeline that the
 * audio thread pulls from. The public class is a thin shell that posts work to a queue, where Core
 * owns the connection, timers and retry state. A connection passes from connect() to onReady(),
 * then to a hello that accept() checks; before it, other frames are dropped. Connection failures
 * end in lost(), which can schedule the next attempt, while an unsupported protocol version ends
 * the run.
 */
#include "KorvalinStream/VXStreamReceiver.h"

#include "KorvalinStream/UnicodeText.h"
#include "KorvalinStream/VXDeviceName.h"
#include "KorvalinStream/VXHostClock.h"
#include "KorvalinStream/VXStreamCodec.h"
#include "KorvalinStream/VXStreamFrameReader.h"
#include "Platform/Network/AsioTCPNetwork.h"
#include "Platform/Network/AvahiBonjour.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/SerialQueue.h"
#include "Platform/Settings/UserDefaults.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <variant>

namespace kr {

namespace {

using namespace std::chrono_literals;
using Status = VXStreamReceiver::Status;

constexpr auto pingPeriod = 10ms;
constexpr uint64_t statusIntervalNs = 500'000'000;
constexpr uint64_t epochLeadNs = 10'000'000'000;
constexpr double firstRetryDelay = 1.0;
// Successive waits are 1, 1.5, 2.25 and 3.375 seconds; the next would be 5.0625 and is capped at
// 5.
constexpr double retryGrowth = 1.5;
constexpr double longestRetryDelay = 5.0;
constexpr size_t receiveSize = 65536;
constexpr int64_t readerCapacity = 262144;

TaskQueue::Duration seconds(double value) {
    return std::chrono::duration_cast<TaskQueue::Duration>(std::chrono::duration<double>(value));
}

// Compares text only, so "localhost" counts as remote, and so does an endpoint that is not in
// host-and-port form.
bool isLoopbackHost(const NetworkEndpoint& endpoint) {
    const auto* hostPort = std::get_if<NetworkEndpoint::HostPort>(&endpoint.value);
    return hostPort && (hostPort->host == "127.0.0.1" || hostPort->host == "::1");
}

} // namespace

// The receiver's shared state. Timers and connection callbacks hold it weakly and check on entry
// that it still exists, so a pending one neither keeps it alive nor touches it after its end.
// Fields below the lock's group are used without locking and must stay on the queue.
struct VXStreamReceiver::Core : std::enable_shared_from_this<Core> {
    // The options are copied, not moved, because me is initialized from the same parameter later
    // in member order.
    Core(std::shared_ptr<TaskQueue> queue, std::shared_ptr<TCPNetwork> tcp,
         NetworkEndpoint endpoint, std::optional<std::string> expectedSID, bool loopback,
         Options options)
        : queue(std::move(queue)), tcp(std::move(tcp)),
          timeline(std::make_shared<VXStreamTimeline>(options.ringSeconds)), options(options),
          endpoint(std::move(endpoint)), expectedSID(std::move(expectedSID)), loopback(loopback),
          me(options.me) {
        VXHostClock::warmUp();
        const uint64_t now = VXHostClock::nowNs();
        // The epoch lies ten seconds before construction, so ping times start near 10 s instead of
        // 0. A host clock still below ten seconds would wrap the unsigned subtraction, hence the
        // fallback to 0.
        epochNs = now >= epochLeadNs ? now - epochLeadNs : 0;
    }

    std::shared_ptr<TaskQueue> queue;
    std::shared_ptr<TCPNetwork> tcp;
    std::shared_ptr<VXStreamTimeline> timeline;
    const Options options;
    Resolve resolve;
    std::function<void(const Status&)> onStatusChange;
    std::function<void(const VXStream::Info&)> onInfoChange;
    PacketTap packetTap;
    NetworkEndpoint endpoint;
    const std::optional<std::string> expectedSID;
    const bool loopback;

    // Published; any thread reads them under the lock.
    mutable std::mutex lock;
    Status status_ = Status::idle();
    std::optional<VXStream::Info> info_;
    int64_t bytes_ = 0;
    int64_t connects_ = 0;
    int64_t sidMismatches_ = 0;
    int64_t silenceDrops_ = 0;

    // The queue's own.
    VXStream::Sub me;
    std::shared_ptr<TCPConnection> connection;
    VXStreamFrameReader reader{readerCapacity, VXStream::maxFrameBytes};
    bool running = false;
    // Also serves as the mark of a ready connection: onReady() sets it and tearDown() clears it.
    // The connect timeout and updateMe() rely on that.
    std::optional<CancelToken> pingTimer;
    int64_t pingsSent = 0;
    uint64_t lastPing = 0;
    uint64_t lastStatusAt = 0;
    double retryDelay = firstRetryDelay;
    bool gotBye = false;
    // Number of the current run, raised by each effective start, by stop and by an incompatible
    // version. A delayed retry carries the number it was scheduled under and gives up if it no
    // longer matches.
    int64_t gen = 0;
    bool helloOK = false;
    // Survives teardown and restart. Without an expected id, the first station accepted therefore
    // becomes the only one accepted from then on.
    std::optional<std::string> lastAcceptedSID;
    uint64_t lastRxNs = 0;
    uint64_t lastAudioNs = 0;
    int64_t audioOnConnection = 0;
    uint64_t epochNs = 0;

    Status currentStatus() const {
        std::lock_guard guard(lock);
        return status_;
    }

    // Equal values return early, so handlers hear about changes only. The handler is posted after
    // the lock is released and gets its own copy of the value, so it can call status() without
    // blocking on this lock.
    void setStatus(const Status& next) {
        {
            std::lock_guard guard(lock);
            if (status_ == next) return;
            status_ = next;
        }
        if (onStatusChange)
            MainQueue::main().post([handler = onStatusChange, next] { handler(next); });
    }

    // --- Runs and connections ---

    void start() {
        if (running) return;
        running = true;
        ++gen;
        gotBye = false;
        retryDelay = firstRetryDelay;
        connect();
    }

    void stop() {
        running = false;
        // Invalidates retries still waiting on a delay or a resolver, even if start() follows
        // before they fire.
        ++gen;
        tearDown();
        setStatus(Status::idle());
    }

    void tearDown() {
        if (pingTimer) pingTimer->cancel();
        pingTimer.reset();
        if (connection) connection->cancel();
        // From here isCurrent() rejects the old connection, so its late callbacks are ignored.
        connection.reset();
        helloOK = false;
    }

    // The null check matters: after a teardown both sides could be null and would compare equal.
    bool isCurrent(const std::shared_ptr<TCPConnection>& candidate) const {
        return candidate && candidate == connection;
    }

    void connect() {
        if (!running) return;
        tearDown();
        // A retry keeps showing stopped after a goodbye, or lost after a loss, until a hello is
        // accepted. Connecting is shown only when neither applies, so repeated attempts do not
        // make the status flicker.
        if (gotBye)
            setStatus(Status::stopped());
        else if (currentStatus().kind != Status::Case::lost)
            setStatus(Status::connecting());

        const TCPParameters parameters{
            .includePeerToPeer = !loopback,
            .connectTimeout =
                std::chrono::duration_cast<std::chrono::milliseconds>(seconds(connectTimeout))};
        auto made = tcp->connection(endpoint, parameters);
        connection = made;
        reader.reset();
        std::weak_ptr<Core> weak = weak_from_this();
        // The handler belongs to the connection itself, so a strong pointer in it would form a
        // cycle.
        std::weak_ptr<TCPConnection> weakConnection = made;
        made->setStateHandler([weak, weakConnection](const TCPConnection::State& state) {
            auto core = weak.lock();
            auto connection = weakConnection.lock();
            if (!core || !core->isCurrent(connection)) return;
            using Case = TCPConnection::State::Case;
            if (state.kind == Case::ready) core->onReady();
            // Waiting is treated like failure: the attempt is dropped and the retry schedule takes
            // over, instead of leaving the connection to recover by itself.
            if (state.kind == Case::waiting || state.kind == Case::failed) core->lost(connection);
        });
        made->start();
        // Catches an attempt that reports neither ready nor failure. A timeout from an earlier
        // attempt fails the isCurrent() test, and one that fires after ready finds the ping timer
        // set.
        queue->postAfter(seconds(connectTimeout), [weak, weakConnection] {
            auto core = weak.lock();
            auto connection = weakConnection.lock();
            if (core && core->isCurrent(connection) && !core->pingTimer) core->lost(connection);
        });
    }

    void onReady() {
        timeline->resetConnection();
        helloOK = false;
        audioOnConnection = 0;
        // Both clocks start at the moment of readiness. With values left from an earlier
        // connection, the first tick could see more than two seconds of silence and drop the new
        // one at once.
        lastRxNs = lastAudioNs = VXHostClock::nowNs();
        {
            std::lock_guard guard(lock);
            ++connects_;
        }
        connection->send(VXStreamCodec::json(VXStreamFrameType::sub, me), nullptr);
        pingsSent = 0;
        // Zero makes the first tick's ping due immediately.
        lastPing = 0;
        std::weak_ptr<Core> weak = weak_from_this();
        auto tick = [weak] {
            if (auto core = weak.lock()) core->pingTick();
        };
        pingTimer = queue->repeat(pingPeriod, tick);
        // The first tick is due at once.
        queue->post([tick, token = *pingTimer] {
            // The connection may be torn down between the post and its run; the cancelled token
            // then suppresses the tick.
            if (!token.isCancelled()) tick();
        });
        receive(connection);
    }

    // The 10 ms heartbeat of a ready connection. It first checks for silence, then sends a ping if
    // one is due, then refreshes the live status every half second.
    void pingTick() {
        if (!connection || !running) return;
        const uint64_t now = VXHostClock::nowNs();
        // Any received bytes count as a sign of life, not just audio. A paused stream is exempt
        // and may stay quiet for longer than the limit.
        if (currentStatus().kind != Status::Case::paused && now - lastRxNs > silenceLimitNs) {
            {
                std::lock_guard guard(lock);
                ++silenceDrops_;
            }
            return lost(connection);
        }
        if (now - lastPing >= pingInterval(pingsSent)) {
            lastPing = now;
            ++pingsSent;
            // The clock is read again so that the stamp is taken as close to sending as possible.
            // It goes out relative to the epoch, and the pong branch in handle() adds the epoch
            // back.
            const uint64_t clock = VXHostClock::nowNs();
            const uint64_t t1 = clock > epochNs ? clock - epochNs : 0;
            connection->send(VXStreamCodec::encodePing(t1), nullptr);
        }
        if (now - lastStatusAt >= statusIntervalNs) {
            lastStatusAt = now;
            refreshLive(now);
        }
    }

    // Decides between live and connecting from recent audio. Paused, stopped, idle and
    // incompatible are left alone, since only other events may end them.
    void refreshLive(uint64_t now) {
        const auto stats = timeline->stats();
        // The packet count is needed because onReady() sets lastAudioNs to the current time.
        // Without it a new connection would pass as live for a second before any audio arrived.
        const bool live = audioOnConnection >= 1 && now - lastAudioNs < liveAudioWindowNs;
        const auto current = currentStatus().kind;
        using Case = Status::Case;
        if (current != Case::live && current != Case::connecting && current != Case::lost) return;
        if (live && !stats.paused)
            setStatus(Status::live(std::lround(stats.latencyMs), stats.clockLocked));
        else if (current == Case::live)
            setStatus(Status::connecting());
    }

    // --- Receiving ---

    void receive(const std::shared_ptr<TCPConnection>& from) {
        std::weak_ptr<Core> weak = weak_from_this();
        std::weak_ptr<TCPConnection> weakConnection = from;
        // One read is outstanding at a time; received() asks for the next after handling this one.
        from->receive(1, receiveSize,
                      [weak, weakConnection](TCPConnection::Bytes bytes, bool complete,
                                             const std::optional<std::string>& error) {
                          auto core = weak.lock();
                          auto connection = weakConnection.lock();
                          if (core && core->isCurrent(connection))
                              core->received(connection, bytes, complete, error.has_value());
                      });
    }

    void received(const std::shared_ptr<TCPConnection>& from, const TCPConnection::Bytes& bytes,
                  bool complete, bool failed) {
        // Bytes are handled before the end or error flags are looked at, so frames delivered
        // together with the close still count.
        if (!bytes.empty()) {
            lastRxNs = VXHostClock::nowNs();
            {
                std::lock_guard guard(lock);
                bytes_ += std::ssize(bytes);
            }
            std::expected<int64_t, VXStreamWireError> drained = 0;
            if (auto appended = reader.append(bytes); !appended)
                drained = std::unexpected(appended.error());
            else
                drained = reader.drain([&](const VXStreamFrame& frame, int64_t) {
                    // Tested for each frame because a handler can drop the connection, as a hello
                    // with the wrong id does. The remaining frames of the chunk are then skipped.
                    if (isCurrent(from)) handle(frame);
                });
            // A handler that dropped the connection ends the chunk as it is.
            if (!drained && isCurrent(from)) {
                // A newer dialect would fail again on each attempt, so this ends the run. Other
                // wire errors only cost the connection and go through the usual retry.
                if (drained.error().code == VXStreamWireError::Code::unsupportedVersion)
                    return incompatible(drained.error().version);
                return lost(from);
            }
        }
        if (!connection) return;
        if (isCurrent(from) && !complete && !failed) return receive(from);
        lost(from);
    }

    void incompatible(uint8_t version) {
        const auto known = info();
        // The name is known only if an earlier hello was accepted, so a first contact uses the
        // general wording. For "Korvalin" and version 3 the text reads "KORVALIN NEEDS AN UPDATE
        // (v3)".
        const std::string name =
            known ? UnicodeText::uppercased(known->appName) : "THE BROADCASTING APP";
        setStatus(
            Status::incompatible(name + " NEEDS AN UPDATE (v" + std::to_string(version) + ")"));
        // Clearing the flag and raising the run number keep any retry from connecting again; only
        // a new start() does.
        running = false;
        ++gen;
        tearDown();
    }

    std::optional<VXStream::Info> info() const {
        std::lock_guard guard(lock);
        return info_;
    }

    // A hello is examined whenever it comes, even on an accepted connection. Everything else needs
    // an accepted hello first, and frame types without a branch below are ignored.
    void handle(const VXStreamFrame& frame) {
        if (const auto* hello = std::get_if<VXStreamFrame::Hello>(&frame.value))
            return accept(hello->hello);
        if (!helloOK) return;
        const uint64_t now = VXHostClock::nowNs();
        std::visit(
            [&](const auto& body) {
                using Body = std::decay_t<decltype(body)>;
                if constexpr (std::is_same_v<Body, VXStreamFrame::Audio>) {
                    lastAudioNs = now;
                    ++audioOnConnection;
                    if (packetTap) packetTap(body.header, body.payload);
                    timeline->ingestAudio(body.header, body.payload, lastAudioNs);
                    const auto current = currentStatus().kind;
                    // Lets the first packet turn the status live without waiting for the
                    // half-second refresh. Once live, packets skip this, so latency changes are
                    // not published packet by packet.
                    if (current != Status::Case::live && current != Status::Case::paused)
                        refreshLive(now);
                } else if constexpr (std::is_same_v<Body, VXStreamFrame::State>) {
                    if (body.state == VXStream::StreamState::paused) {
                        timeline->setPaused(true);
                        setStatus(Status::paused());
                    } else {
                        timeline->setPaused(false);
                        // refreshLive() does not leave paused by itself, so the status moves to
                        // connecting first and then to live if audio is recent enough.
                        setStatus(Status::connecting());
                        refreshLive(now);
                    }
                } else if constexpr (std::is_same_v<Body, VXStreamFrame::Bye>) {
                    // Does not close the connection. The flag keeps the later loss and the retries
                    // from replacing stopped, until a hello is accepted or the receiver is started
                    // again.
                    gotBye = true;
                    timeline->setPaused(true);
                    setStatus(Status::stopped());
                } else if constexpr (std::is_same_v<Body, VXStreamFrame::Pong>) {
                    // Restores the host time of the ping: with an epoch of 90 s, a ping sent at
                    // 100 s carries 10 s and comes back here as 100 s.
                    timeline->ingestPong(body.t1 + epochNs, body.t2, body.t3, now);
                }
            },
            frame.value);
    }

    void accept(const VXStream::Hello& hello) {
        // The id given at construction wins over the one learned from an earlier hello. With
        // neither, any station is accepted.
        const auto expected = expectedSID ? expectedSID : lastAcceptedSID;
        if (expected && *expected != hello.sid) {
            {
                std::lock_guard guard(lock);
                ++sidMismatches_;
            }
            return lost(connection);
        }
        helloOK = true;
        lastAcceptedSID = hello.sid;
        // Reset here and not at TCP readiness, so a station that connects but never sends an
        // acceptable hello keeps facing longer waits.
        retryDelay = firstRetryDelay;
        auto described = hello.info();
        // Whether the station is local is decided on this side, whatever the hello's description
        // says.
        described.isThisDevice = loopback;
        bool changed = false;
        {
            std::lock_guard guard(lock);
            // Reconnecting to an unchanged station compares equal and does not call the handler.
            // The first description always differs from the empty optional.
            changed = info_ != described;
            info_ = described;
        }
        if (changed && onInfoChange)
            MainQueue::main().post([handler = onInfoChange, described] { handler(described); });
        gotBye = false;
        const auto current = currentStatus().kind;
        if (current == Status::Case::lost || current == Status::Case::stopped)
            setStatus(Status::connecting());
    }

    // Ends a connection and plans the next attempt. Calls for a connection that is no longer
    // current return at once, so one loss schedules one retry. Callers may pass the connection
    // member itself, which tearDown() clears, so the argument must not be used after that.
    void lost(const std::shared_ptr<TCPConnection>& which) {
        if (!isCurrent(which)) return;
        tearDown();
        if (!running) return;
        if (!gotBye) setStatus(Status::lost());
        timeline->setPaused(true);
        if (!options.reconnect) return;
        const double delay = retryDelay;
        retryDelay = std::min(delay * retryGrowth, longestRetryDelay);
        const auto sid = expectedSID ? expectedSID : lastAcceptedSID;
        std::weak_ptr<Core> weak = weak_from_this();
        queue->postAfter(seconds(delay), [weak, runGen = gen, sid] {
            auto core = weak.lock();
            if (!core || !core->mayRetry(runGen)) return;
            // Without an id to look up or a resolver, the same endpoint is tried again.
            if (!sid || !core->resolve) return core->connect();
            core->resolve(*sid, [weak, runGen](std::optional<NetworkEndpoint> found) {
                auto core = weak.lock();
                if (!core) return;
                // The reply can come on another thread, so it returns to the queue before touching
                // the core's state. The run is checked again there because it may have ended
                // during the lookup.
                core->queue->post([weak, runGen, found = std::move(found)] {
                    auto core = weak.lock();
                    if (!core || !core->mayRetry(runGen)) return;
                    // A lookup that finds nothing keeps the previous endpoint; a found one also
                    // serves later attempts.
                    if (found) core->endpoint = *found;
                    core->connect();
                });
            });
        });
    }

    // The connection test stops a second reply from the resolver from replacing an attempt already
    // under way.
    bool mayRetry(int64_t runGen) const { return running && gen == runGen && !connection; }

    void updateMe(VXStream::Sub sub) {
        if (sub == me) return;
        me = std::move(sub);
        // Before readiness storing the value is enough, because onReady() sends it.
        if (connection && pingTimer)
            connection->send(VXStreamCodec::json(VXStreamFrameType::sub, me), nullptr);
    }
};

// --- VXStreamReceiver ---

VXStreamReceiver::Options VXStreamReceiver::Options::make(std::string app, std::string appName) {
    return {.me = {.app = std::move(app),
                   .an = std::move(appName),
                   .dev = VXDeviceName::current(UserDefaults::standard())}};
}

uint64_t VXStreamReceiver::pingInterval(int64_t pingsSent) {
    // The first eight pings go out about 10 ms apart, then the spacing is 250 ms: with 7 sent the
    // interval is still short, with 8 it is long.
    return pingsSent < 8 ? 10'000'000 : 250'000'000;
}

VXStreamReceiver::VXStreamReceiver(NetworkEndpoint endpoint, std::optional<std::string> expectedSID,
                                   std::optional<bool> isThisDevice, Options options,
                                   Network network) {
    // The queue alone decides: without one, both members are replaced, even a network the caller
    // supplied. A caller that brings a queue must bring a network too, as connect() uses it
    // without a null check.
    if (!network.queue) {
        ownQueue_ = std::make_shared<SerialQueue>("kr.stream.receiver");
        ownBonjour_ = std::make_shared<AvahiBonjour>(*ownQueue_);
        network.queue = ownQueue_;
        network.tcp = std::make_shared<AsioTCPNetwork>(*ownQueue_, ownBonjour_.get());
    }
    // Evaluated before the endpoint is moved into the core below.
    const bool loopback = isThisDevice.value_or(isLoopbackHost(endpoint));
    core_ = std::make_shared<Core>(std::move(network.queue), std::move(network.tcp),
                                   std::move(endpoint), std::move(expectedSID), loopback,
                                   std::move(options));
}

VXStreamReceiver::VXStreamReceiver(const VXStreamBrowser::Found& found, Options options,
                                   Network network)
    : VXStreamReceiver(found.endpoint, found.info.sid, found.info.isThisDevice, std::move(options),
                       std::move(network)) {
}

VXStreamReceiver::~VXStreamReceiver() {
    // The raw pointer is enough because sync() waits for the closure, and after it no connection
    // or ping timer is left.
    core_->queue->sync([core = core_.get()] { core->stop(); });
    // Nothing runs on the queue after this; what the queue held lets go here.
    if (ownQueue_) ownQueue_->stop();
    // The receiver's own network was built on a plain pointer to ownBonjour_ and a reference to
    // ownQueue_, so the core that holds it goes before both.
    core_.reset();
    ownBonjour_.reset();
}

void VXStreamReceiver::setResolve(Resolve resolve) {
    // Stored without a lock, as in the other setters, so a call during a run would race with the
    // queue's reads.
    core_->resolve = std::move(resolve);
}

void VXStreamReceiver::setOnStatusChange(std::function<void(const Status&)> handler) {
    core_->onStatusChange = std::move(handler);
}

void VXStreamReceiver::setOnInfoChange(std::function<void(const VXStream::Info&)> handler) {
    core_->onInfoChange = std::move(handler);
}

void VXStreamReceiver::setPacketTap(PacketTap tap) {
    core_->packetTap = std::move(tap);
}

void VXStreamReceiver::start() {
    // Holds the core strongly, so the task finds it valid whenever it runs.
    core_->queue->post([core = core_] { core->start(); });
}

void VXStreamReceiver::stop() {
    core_->queue->post([core = core_] { core->stop(); });
}

void VXStreamReceiver::updateMe(VXStream::Sub sub) {
    core_->queue->post([core = core_, sub = std::move(sub)]() mutable { core->updateMe(sub); });
}

std::optional<VXStream::Info> VXStreamReceiver::info() const {
    return core_->info();
}

VXStreamReceiver::Status VXStreamReceiver::status() const {
    return core_->currentStatus();
}

VXStreamReceiver::Stats VXStreamReceiver::stats() const {
    // Taken before the lock, so the timeline's figures may be slightly older than the counters,
    // which are consistent among themselves.
    Stats stats{.stream = core_->timeline->stats()};
    std::lock_guard guard(core_->lock);
    stats.bytesReceived = core_->bytes_;
    stats.connects = core_->connects_;
    stats.sidMismatches = core_->sidMismatches_;
    stats.silenceDrops = core_->silenceDrops_;
    return stats;
}

int64_t VXStreamReceiver::bytesReceived() const {
    std::lock_guard guard(core_->lock);
    return core_->bytes_;
}

const VXStreamReceiver::Options& VXStreamReceiver::options() const {
    // Fixed at construction, so no lock is needed. A later updateMe() does not show in it.
    return core_->options;
}

VXStreamTimeline& VXStreamReceiver::timeline() {
    // The reference must not be used after the receiver is gone, unless a source node still shares
    // the timeline.
    return *core_->timeline;
}

std::pair<float, float> VXStreamReceiver::level() {
    return core_->timeline->takeLevel();
}

VXStreamTimeline::Read VXStreamReceiver::read(float* left, float* right, int64_t frames,
                                              double sampleRate, uint64_t hostTimeNs,
                                              VXStreamInterpolation interpolation) {
    return core_->timeline->read(left, right, frames, sampleRate, hostTimeNs, interpolation);
}

bool VXStreamReceiver::covers(uint64_t throughNs) const {
    return core_->timeline->covers(throughNs);
}

VXStreamTimeline::Read VXStreamReceiver::pull(float* left, float* right, int64_t frames,
                                              double sampleRate,
                                              std::optional<uint64_t> hostTimeNs) {
    return core_->timeline->pull(left, right, frames, sampleRate, core_->options.liveLatency,
                                 hostTimeNs, VXStreamInterpolation::hermite);
}

// --- Source node ---

VXStreamReceiver::SourceNode::SourceNode(std::shared_ptr<VXStreamTimeline> timeline,
                                         AudioStreamFormat format,
                                         VXStreamTimeline::LiveLatency latency)
    : timeline_(std::move(timeline)), sampleRate_(format.sampleRate), latency_(latency),
      scratch_(std::make_unique<float[]>(renderLimit)) {
}

std::unique_ptr<VXStreamReceiver::SourceNode>
VXStreamReceiver::makeSourceNode(const AudioStreamFormat& format) const {
    // The node shares ownership of the timeline, so it can go on rendering after the receiver is
    // destroyed.
    return std::make_unique<SourceNode>(core_->timeline, format, core_->options.liveLatency);
}

AudioStatus VXStreamReceiver::SourceNode::render(void* context, AudioRenderFlags&,
                                                 const AudioTimeStamp& time, uint32_t frames,
                                                 AudioBufferList buffers) {
    auto& node = *static_cast<SourceNode*>(context);
    // The scratch buffer holds exactly renderLimit samples, and this cap keeps the right channel
    // within it.
    const int64_t n = std::min<int64_t>(frames, renderLimit);
    if (buffers.empty() || !buffers[0].data) return kAudioNoError;
    float* left = buffers[0].data;
    const bool stereo = buffers.size() >= 2 && buffers[1].data;
    // Without a usable second buffer the right channel still needs somewhere to go, as pull()
    // fills both.
    float* right = stereo ? buffers[1].data : node.scratch_.get();
    // A zero host time means none was given and is passed on as absent, not as time zero.
    const auto hostTime =
        time.hostTime != 0 ? std::optional(VXHostClock::ticksToNs(time.hostTime)) : std::nullopt;
    node.timeline_->pull(left, right, n, node.sampleRate_, node.latency_, hostTime,
                         VXStreamInterpolation::hermite);
    // Mono output is the average of both channels, so samples of 0.8 and 0.4 give 0.6.
    if (buffers.size() == 1)
        for (int64_t i = 0; i < n; ++i)
            left[i] = (left[i] + node.scratch_[i]) * 0.5f;
    return kAudioNoError;
}

} // namespace kr
