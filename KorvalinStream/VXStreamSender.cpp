/*
 * Turns blocks from an audio thread into numbered, timestamped packets and hands them to a set of
 * destinations. Audio enters the ring through push() or commit(); a repeating timer on the queue
 * drains it into handleBlock(), which resamples where needed, and pack() fills the packets that
 * emitPacket() sends. Lifecycle and settings calls hop to the same queue, so the stream state
 * needs no lock; statusLock guards the status, the config snapshot and the callback, and latencies
 * travel in atomic cells. A break in the audio starts a new segment with a fresh time base.
 */
#include "KorvalinStream/VXStreamSender.h"

#include "KorvalinStream/UnicodeText.h"
#include "KorvalinStream/VXAtomicCells.h"
#include "KorvalinStream/VXHostClock.h"
#include "KorvalinStream/VXStreamCodec.h"
#include "KorvalinStream/VXStreamCodecID.h"
#include "KorvalinStream/VXStreamIdentity.h"
#include "KorvalinStream/VXStreamResampler.h"
#include "KorvalinStream/VXStreamRing.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/SerialQueue.h"
#include "Platform/Settings/UserDefaults.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace kr {

namespace {

using namespace std::chrono_literals;

constexpr int64_t packetFrames = VXStream::packetFrames;
constexpr double frameNs = 1e9 / VXStream::wireRate;
constexpr auto drainPeriod = 5ms;
constexpr uint64_t senderStatusIntervalNs = 250'000'000;
// A latency shift of up to 0.25 ms does not interrupt a running segment; a larger one brings a new
// hello.
constexpr double latencyStepNs = 250'000;
constexpr double minRate = 8000;
constexpr double maxRate = 384000;
constexpr double passThroughTolerance = 0.5;
constexpr int64_t converterInputHint = 8192;
constexpr int64_t outScratchFrames = 16384;
// The stream clock starts ten seconds before construction, so a block stamped at construction has
// time 10 s and stays positive when a shorter input latency is subtracted.
constexpr uint64_t senderEpochLeadNs = 10'000'000'000;

enum LatencyCell : int64_t { inputLatency, outputLatency, ioBufferLatency };

VXStream::Info infoFor(const VXStreamSender::Config& config) {
    return {.sid = config.sid,
            .app = config.app,
            .appName = config.appName,
            .kind = std::string(rawValue(config.kind)),
            .device = config.deviceName,
            .os = config.os,
            .codec = "pcm16",
            .channels = VXStream::wireChannels,
            .rate = static_cast<int64_t>(VXStream::wireRate),
            .isThisDevice = false};
}

int64_t latencyNs(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    // The cap stays below the int64_t maximum of about 9.22e18, so the cast is defined; 0.005 s
    // gives 5,000,000.
    return static_cast<int64_t>(std::min(seconds * 1e9, 9.2e18));
}

// start(), stop(), pause() and resume() wait on the queue, so a call from the queue itself ends
// the process with a message instead of reaching sync().
void requireOffQueue(const TaskQueue& queue, const char* operation) {
    if (!queue.isCurrent()) return;
    std::fprintf(stderr, "VXStreamSender: %s() called on the sender's own queue\n", operation);
    std::abort();
}

} // namespace

// Holds everything the queue works on. It is shared so that posted tasks can keep it alive, while
// the timer and the link hold weak pointers and so do not.
struct VXStreamSender::Core : std::enable_shared_from_this<Core> {
    Core(Config config, int64_t maxFrames, double engineRate, Destinations destinations,
         std::shared_ptr<TaskQueue> queue)
        : queue(std::move(queue)), destinations(std::move(destinations)), cfg(config),
          cfgSnapshot(std::move(config)),
          ring(cfg.ringSeconds, std::max(engineRate, VXStream::wireRate), maxFrames),
          outScratch(2 * outScratchFrames), pkt(2 * packetFrames) {
        VXHostClock::warmUp();
        // Blocks pushed before start() are ignored and use up no sequence number.
        ring.setAccepting(false);
        const uint64_t now = VXHostClock::nowNs();
        epochNs = now > senderEpochLeadNs ? now - senderEpochLeadNs : 0;
    }

    // Shared with the queue's callbacks.
    std::shared_ptr<TaskQueue> queue;
    Destinations destinations;
    std::shared_ptr<const VXStreamLink> link;

    mutable std::mutex statusLock;
    Status status_;
    Config cfg;         // the queue's own
    Config cfgSnapshot; // for other threads, under statusLock
    std::function<void(const Status&)> onStatusChange;

    VXStreamRing ring;
    VXAtomicCells lat{3};
    uint64_t epochNs = 0;
    CancelToken timer;

    bool running = false;
    bool paused = false;
    // When set, the next usable block opens a new segment.
    bool needResync = true;
    std::optional<int64_t> expectedSeq;
    // Zero until the first segment, so the first accepted block always counts as a rate change.
    double curRate = 0;
    std::unique_ptr<VXStreamResampler> resampler;
    // Input frames given to the resampler since the segment began; it matches the resampler's own
    // input index because beginSegment() resets both.
    int64_t segInput = 0;
    std::vector<float> outScratch;
    std::vector<float> pkt;
    int64_t pktFill = 0;
    // Stream time of the packet's first frame, before latency is applied.
    double pktStartNs = 0;
    uint64_t pktIndex = 0;
    // Sample index for the next frame packed; it also moves over gaps.
    uint64_t nextIndex = 0;
    uint32_t seq = 0;
    bool pendingDisc = false;
    // Signed latency shift added to packet times in emitPacket().
    double curAdjNs = 0;
    bool hasEmitted = false;
    // Kept without the latency shift, so beginSegment() can compare it with raw block times.
    double lastEmitEndNs = 0;
    int64_t packetsSent = 0;
    std::map<std::string, std::string> startErrors;
    uint64_t lastStatusPublish = 0;

    uint64_t streamNowNs() const {
        const uint64_t now = VXHostClock::nowNs();
        return now > epochNs ? now - epochNs : 0;
    }

    // With the input as reference, a frame belongs before its buffer time, so the shift is
    // negative: 5 ms input plus 10 ms buffer gives -15 ms. Otherwise the output latency is added.
    double latencyAdjustment() const {
        if (cfg.timeRef == VXStream::TimeRef::input)
            return -static_cast<double>(lat.loadRelaxed(inputLatency) +
                                        lat.loadRelaxed(ioBufferLatency));
        return static_cast<double>(lat.loadRelaxed(outputLatency));
    }

    // idx is the index the next packed frame will get. Callers that change the stream flush the
    // open packet first, which makes idx the start of the next packet.
    VXStreamLink::Frame helloFrame() const {
        const VXStream::Hello hello{.app = cfg.app,
                                    .an = cfg.appName,
                                    .kind = std::string(rawValue(cfg.kind)),
                                    .dev = cfg.deviceName,
                                    .sid = cfg.sid,
                                    .codec = "pcm16",
                                    .ch = VXStream::wireChannels,
                                    .rate = static_cast<int64_t>(VXStream::wireRate),
                                    .frames = packetFrames,
                                    .tref = std::string(rawValue(cfg.timeRef)),
                                    .latNs = static_cast<int64_t>(std::abs(curAdjNs)),
                                    .idx = nextIndex,
                                    .os = cfg.os};
        return VXStreamCodec::json(VXStreamFrameType::hello, hello);
    }

    // The hello has no field for a pause, so the paused state follows it as a frame of its own.
    std::vector<VXStreamLink::Frame> greeting() const {
        std::vector<VXStreamLink::Frame> frames{helloFrame()};
        if (paused) frames.push_back(VXStreamCodec::encodeState(VXStream::StreamState::paused));
        return frames;
    }

    void sendControl(const VXStreamLink::Frame& frame) {
        for (auto& destination : destinations)
            destination->send(frame, false);
    }

    // --- Lifecycle, on the queue ---

    void start() {
        if (running) return;
        running = true;
        paused = false;
        needResync = true;
        startErrors.clear();
        curAdjNs = latencyAdjustment();
        // Clears blocks left from an earlier run before new ones are let in.
        ring.discardAll();
        ring.setAccepting(true);
        // A destination that fails to start is noted by id and the others still start;
        // publishedState() may report the error when none is ready or starting.
        for (auto& destination : destinations)
            if (auto started = destination->start(link); !started)
                startErrors[destination->id()] = started.error().description();
        std::weak_ptr<Core> weak = weak_from_this();
        timer = queue->repeat(drainPeriod, [weak] {
            if (auto core = weak.lock()) {
                core->drain();
                core->refreshStatus(false);
            }
        });
        refreshStatus(true);
    }

    void stop(bool farewell) {
        if (!running) return;
        // The last audio must be drained while running is still true, because handleBlock()
        // discards blocks otherwise, and the partial packet has to leave before the bye.
        if (farewell) {
            drain();
            emitPacket();
        }
        const std::optional<VXStreamLink::Frame> bye =
            farewell ? std::optional(VXStreamCodec::encodeBye()) : std::nullopt;
        for (auto& destination : destinations)
            destination->stop(bye);
        timer.cancel();
        // Closing the ring first keeps later blocks out while it is emptied; a push already under
        // way may still land, and start() discards that.
        ring.setAccepting(false);
        ring.discardAll();
        running = false;
        paused = false;
        if (farewell) refreshStatus(true);
    }

    void pause() {
        if (!running || paused) return;
        // Audio up to this moment goes out before the paused state. Setting paused any earlier
        // would make handleBlock() throw these blocks away; while it is set, the timer keeps
        // emptying the ring that way.
        drain();
        emitPacket();
        sendControl(VXStreamCodec::encodeState(VXStream::StreamState::paused));
        paused = true;
        needResync = true;
        refreshStatus(true);
    }

    void resume() {
        if (!running || !paused) return;
        for (auto& destination : destinations)
            destination->restartIfNeeded();
        // Blocks gathered since the last drain belong to the pause and are skipped. discardAll()
        // bypasses handleBlock(), so expectedSeq does not follow, and needResync covers the break.
        ring.discardAll();
        paused = false;
        needResync = true;
        sendControl(VXStreamCodec::encodeState(VXStream::StreamState::live));
        refreshStatus(true);
    }

    void foregrounded() {
        if (!running) return;
        for (auto& destination : destinations)
            destination->restartIfNeeded();
        refreshStatus(true);
    }

    void configChanged(Config changed) {
        cfg = std::move(changed);
        {
            std::lock_guard lock(statusLock);
            cfgSnapshot = cfg;
        }
        identityChange();
    }

    void identityChange() {
        // The open packet leaves with the old latency shift; what follows carries the new one,
        // announced by the hello and, once anything has been sent, by a discontinuity flag.
        emitPacket();
        if (hasEmitted) pendingDisc = true;
        curAdjNs = latencyAdjustment();
        sendControl(helloFrame());
        const auto info = infoFor(cfg);
        for (auto& destination : destinations)
            destination->update(info);
        refreshStatus(true);
    }

    // --- Audio, on the queue ---

    void drain() {
        ring.drain(std::numeric_limits<int64_t>::max(),
                   [this](const VXStreamRing::Stamp& stamp, const float* first, int64_t p,
                          const float* second,
                          int64_t q) { handleBlock(stamp, first, p, second, q); });
    }

    // Takes one block as up to two pieces, p frames and then q, where q is zero unless the block
    // wraps in the ring. Anything that breaks continuity sets needResync, so the next good block
    // starts a segment with a fresh time base.
    void handleBlock(const VXStreamRing::Stamp& stamp, const float* first, int64_t p,
                     const float* second, int64_t q) {
        const uint64_t hostNs = VXHostClock::ticksToNs(stamp.hostTime);
        // A jump means the ring lost a block without leaving a stamp, or that blocks were
        // discarded.
        if (expectedSeq && *expectedSeq != stamp.blockSeq) needResync = true;
        expectedSeq = stamp.blockSeq + 1;
        if (paused || !running || stamp.dropped) {
            needResync = true;
            return;
        }
        // Converting before subtracting gives a negative time for a block older than the epoch,
        // where unsigned arithmetic would wrap.
        const double t = static_cast<double>(hostNs) - static_cast<double>(epochNs);
        const double rate = stamp.rate;
        if (!std::isfinite(rate) || !std::isfinite(t) || rate < minRate || rate > maxRate) {
            needResync = true;
            return;
        }
        if (rate != curRate || needResync) {
            beginSegment(t, rate);
            needResync = false;
        } else {
            const double adjustment = latencyAdjustment();
            // The segment goes on, but packets sent from here use the new shift, so the open one
            // is flushed under the old shift first.
            if (std::abs(adjustment - curAdjNs) > latencyStepNs) {
                emitPacket();
                curAdjNs = adjustment;
                if (hasEmitted) pendingDisc = true;
                sendControl(helloFrame());
            }
        }
        if (!resampler) {
            pack(first, p, t);
            // The second piece starts p frames later: 24 frames at 48000 add 500,000 ns.
            pack(second, q, t + static_cast<double>(p) * 1e9 / curRate);
            return;
        }
        // Taken before segInput grows, this is the input index of the block's first frame.
        const auto s0 = static_cast<double>(segInput);
        if (first && p > 0) resampler->feed(first, p);
        if (second && q > 0) resampler->feed(second, q);
        segInput += p + q;
        for (;;) {
            const auto produced = resampler->produce(outScratch.data(), outScratchFrames);
            if (produced.frames == 0) break;
            // Output trails input, because the resampler waits for later frames, so firstPos can
            // lie before s0: at 96000, 500 against 512 is 12 frames, or 125,000 ns before t.
            pack(outScratch.data(), produced.frames, t + (produced.firstPos - s0) / curRate * 1e9);
            if (produced.frames < outScratchFrames) break;
        }
    }

    // Flushes the old segment, then advances nextIndex by the time between its end and t, counted
    // in wire frames: a 10 ms gap adds a hundredth of wireRate. An overlap adds nothing.
    void beginSegment(double t, double rate) {
        emitPacket();
        if (hasEmitted) {
            const double gap = std::round((t - lastEmitEndNs) * VXStream::wireRate / 1e9);
            if (gap > 0 && gap < 1e15) nextIndex += static_cast<uint64_t>(gap);
            pendingDisc = true;
        }
        const double adjustment = latencyAdjustment();
        if (std::abs(adjustment - curAdjNs) > latencyStepNs && hasEmitted) {
            curAdjNs = adjustment;
            sendControl(helloFrame());
        }
        // Small changes, and any change before the first packet, are adopted here without a hello.
        curAdjNs = adjustment;
        if (rate != curRate) {
            curRate = rate;
            if (std::abs(rate - VXStream::wireRate) < passThroughTolerance)
                resampler.reset();
            else
                resampler = std::make_unique<VXStreamResampler>(rate, VXStream::wireRate,
                                                                converterInputHint);
        }
        segInput = 0;
        // A segment at an unchanged rate reuses the resampler and its table, starting from
        // silence.
        if (resampler) resampler->reset();
    }

    void pack(const float* frames, int64_t n, double baseNs) {
        if (!frames) return;
        for (int64_t i = 0; i < n;) {
            // Only a packet's first frame sets its time and index. If 10 of the incoming frames
            // complete a packet, the next one starts at baseNs + 10 x frameNs.
            if (pktFill == 0) {
                pktStartNs = baseNs + static_cast<double>(i) * frameNs;
                pktIndex = nextIndex;
            }
            const int64_t take = std::min(n - i, packetFrames - pktFill);
            std::copy_n(frames + 2 * i, 2 * take, pkt.begin() + 2 * pktFill);
            pktFill += take;
            nextIndex += static_cast<uint64_t>(take);
            if (pktFill == packetFrames) emitPacket();
            i += take;
        }
    }

    // Sends what pkt holds, full or partial, and does nothing when it is empty, so callers may
    // flush at any point.
    void emitPacket() {
        const int64_t n = pktFill;
        if (n < 1) return;
        const bool silent = std::all_of(pkt.begin(), pkt.begin() + 2 * n,
                                        [](float sample) { return sample == 0.0f; });
        double timeNs = pktStartNs + curAdjNs;
        // The negated test also turns a NaN into zero.
        if (!(timeNs > 0)) timeNs = 0;
        timeNs = std::min(timeNs, 9.2e18);
        const VXStreamAudioHeader header{
            .codec = static_cast<uint8_t>(VXStreamCodecID::pcm16),
            .channels = static_cast<uint8_t>(VXStream::wireChannels),
            .flags = static_cast<uint16_t>((pendingDisc ? VXStreamAudioHeader::discontinuity : 0) |
                                           (silent ? VXStreamAudioHeader::silent : 0)),
            .seq = seq,
            .frames = static_cast<uint32_t>(n),
            .sampleIndex = pktIndex,
            .timeNs = static_cast<uint64_t>(timeNs)};
        const auto frame = VXStreamCodec::encodeAudio(header, pkt.data());
        for (auto& destination : destinations)
            destination->send(frame, true);
        ++seq;
        pendingDisc = false;
        hasEmitted = true;
        lastEmitEndNs = pktStartNs + static_cast<double>(n) * frameNs;
        ++packetsSent;
        pktFill = 0;
    }

    // --- Status, on the queue ---

    void refreshStatus(bool force) {
        const uint64_t now = VXHostClock::nowNs();
        if (!force && now - lastStatusPublish < senderStatusIntervalNs) return;
        lastStatusPublish = now;

        Status next;
        for (auto& destination : destinations) {
            auto status = destination->status();
            next.listeners.insert(next.listeners.end(), status.listeners.begin(),
                                  status.listeners.end());
            next.bytesSent += status.bytesSent;
            next.queueDrops += status.queueDrops;
            next.networkDenied = next.networkDenied || status.networkDenied;
            if (!next.nearbyFailure) next.nearbyFailure = status.nearbyFailure;
            next.destinations.push_back(std::move(status));
        }
        next.state = publishedState(next.destinations);
        next.packetsSent = packetsSent;
        next.ringDroppedFrames = ring.droppedFrames();
        next.startErrors = startErrors;

        std::function<void(const Status&)> callback;
        {
            std::lock_guard lock(statusLock);
            if (next == status_) return;
            status_ = next;
            // Copied under the lock but run from the main queue after the lock is released, so the
            // callback can call status() without deadlock.
            callback = onStatusChange;
        }
        if (callback) MainQueue::main().post([callback, next] { callback(next); });
    }

    State publishedState(const std::vector<VXStreamDestinationStatus>& statuses) const {
        using Health = VXStreamDestinationStatus::Health;
        if (!running) return State::off();
        if (paused) return State::paused();
        auto any = [&](Health::Case kind) {
            return std::ranges::any_of(statuses, [&](auto& s) { return s.health.kind == kind; });
        };
        // One ready destination is enough for live, even if others failed; a failure shows only
        // when none is ready or starting.
        if (any(Health::Case::ready)) return State::live();
        if (any(Health::Case::starting)) return State::starting();
        for (const auto& s : statuses)
            if (s.health.kind == Health::Case::failed) return State::failed(s.health.message);
        std::vector<std::string> errors;
        for (const auto& [id, message] : startErrors)
            errors.push_back(message);
        // Sorting by message makes the reported error independent of destination ids.
        std::ranges::sort(errors);
        return State::failed(errors.empty() ? "no destination" : errors.front());
    }
};

VXStreamSender::Config VXStreamSender::Config::make(std::string app, std::string appName,
                                                    VXStream::Kind kind, VXStream::TimeRef timeRef,
                                                    std::string deviceName,
                                                    std::optional<std::string> sid) {
    // The lookup needs app, so it comes before app is moved from.
    if (!sid) sid = VXStream::identity(app, UserDefaults::standard(), std::nullopt).sid;
    return {std::move(app),  std::move(appName),           kind, timeRef, std::move(deviceName),
            std::move(*sid), std::string(VXStream::osTag), 1.0};
}

std::string VXStreamSender::Status::line() const {
    switch (state.kind) {
    case State::Case::off:
        return "BROADCAST OFF";
    case State::Case::starting:
        return "STARTING BROADCAST\u2026";
    case State::Case::paused:
        return "BROADCAST PAUSED";
    case State::Case::failed:
        return "BROADCAST FAILED \u2014 " + UnicodeText::uppercased(state.message);
    case State::Case::live:
        break;
    }
    std::string text = "BROADCASTING \u00b7 ";
    if (listeners.empty())
        text += "NO ONE LISTENING";
    else if (listeners.size() == 1)
        text += listeners.front().label();
    else
        text += std::to_string(listeners.size()) + " LISTENING";
    if (networkDenied)
        text += " \u00b7 THIS DEVICE ONLY \u2014 LOCAL NETWORK IS OFF";
    else if (nearbyFailure)
        text += " \u00b7 THIS DEVICE ONLY \u2014 " + UnicodeText::uppercased(*nearbyFailure);
    return text;
}

VXStreamSender::VXStreamSender(Config config, int64_t maxFrames, double engineRate,
                               Destinations destinations, std::shared_ptr<TaskQueue> queue) {
    if (!queue) queue = std::make_shared<SerialQueue>("kr.stream.sender");
    core_ = std::make_shared<Core>(std::move(config), maxFrames, engineRate,
                                   std::move(destinations), std::move(queue));
    // Core owns the link, so strong captures would keep Core alive forever. The callbacks read cfg
    // and other unlocked state and therefore must run on the queue.
    std::weak_ptr<Core> weak = core_;
    const auto creationInfo = infoFor(core_->cfg);
    core_->link = std::make_shared<const VXStreamLink>(VXStreamLink{
        .queue = core_->queue,
        .info =
            [weak, creationInfo] {
                auto core = weak.lock();
                return core ? infoFor(core->cfg) : creationInfo;
            },
        .greeting =
            [weak] {
                auto core = weak.lock();
                return core ? core->greeting() : std::vector<VXStreamLink::Frame>{};
            },
        .epochNowNs =
            [weak] {
                auto core = weak.lock();
                return core ? core->streamNowNs() : uint64_t{0};
            },
        .changed =
            [weak] {
                if (auto core = weak.lock()) core->refreshStatus(true);
            },
    });
}

VXStreamSender::~VXStreamSender() {
    auto core = core_;
    // Waits for the queue, so the destinations are stopped, without a bye, before the destructor
    // returns.
    core->queue->sync([&] {
        core->timer.cancel();
        core->stop(false);
    });
}

void VXStreamSender::push(const float* left, const float* right, int64_t frames, uint64_t hostTime,
                          double sampleRate) {
    core_->ring.push(left, right, frames, hostTime, sampleRate);
}

void VXStreamSender::stage(int64_t index, float left, float right) {
    core_->ring.stage(index, left, right);
}

void VXStreamSender::commit(int64_t frames, uint64_t hostTime, double sampleRate) {
    core_->ring.commit(frames, hostTime, sampleRate);
}

void VXStreamSender::start() {
    requireOffQueue(*core_->queue, "start");
    // A raw pointer suffices because sync() returns after the task has run; posted tasks hold a
    // shared_ptr instead.
    core_->queue->sync([core = core_.get()] { core->start(); });
}

void VXStreamSender::stop() {
    requireOffQueue(*core_->queue, "stop");
    core_->queue->sync([core = core_.get()] { core->stop(true); });
}

void VXStreamSender::pause() {
    requireOffQueue(*core_->queue, "pause");
    core_->queue->sync([core = core_.get()] { core->pause(); });
}

void VXStreamSender::resume() {
    requireOffQueue(*core_->queue, "resume");
    core_->queue->sync([core = core_.get()] { core->resume(); });
}

void VXStreamSender::foregrounded() {
    core_->queue->post([core = core_] { core->foregrounded(); });
}

void VXStreamSender::setKind(VXStream::Kind kind, VXStream::TimeRef timeRef) {
    core_->queue->post([core = core_, kind, timeRef] {
        // Compared on the queue, where changes posted earlier have already been applied.
        if (core->cfg.kind == kind && core->cfg.timeRef == timeRef) return;
        core->emitPacket();
        auto changed = core->cfg;
        changed.kind = kind;
        changed.timeRef = timeRef;
        core->configChanged(std::move(changed));
    });
}

void VXStreamSender::setDeviceName(std::string name) {
    core_->queue->post([core = core_, name = std::move(name)] {
        if (core->cfg.deviceName == name) return;
        auto changed = core->cfg;
        changed.deviceName = name;
        core->configChanged(std::move(changed));
    });
}

// Needs no hop to the queue, as the cells are atomic; handleBlock() picks the values up with a
// later block.
void VXStreamSender::setLatency(double input, double output, double ioBuffer) {
    core_->lat.storeRelaxed(inputLatency, latencyNs(input));
    core_->lat.storeRelaxed(outputLatency, latencyNs(output));
    core_->lat.storeRelaxed(ioBufferLatency, latencyNs(ioBuffer));
}

VXStreamSender::Status VXStreamSender::status() const {
    std::lock_guard lock(core_->statusLock);
    return core_->status_;
}

VXStreamSender::Config VXStreamSender::config() const {
    std::lock_guard lock(core_->statusLock);
    return core_->cfgSnapshot;
}

VXStream::Info VXStreamSender::info() const {
    return infoFor(config());
}

// Takes effect at the next status change; the current status is not delivered.
void VXStreamSender::setOnStatusChange(std::function<void(const Status&)> callback) {
    std::lock_guard lock(core_->statusLock);
    core_->onStatusChange = std::move(callback);
}

const std::shared_ptr<TaskQueue>& VXStreamSender::queue() const {
    return core_->queue;
}

const VXStreamRing& VXStreamSender::ring() const {
    return core_->ring;
}

void VXStreamSender::setNextSequenceForTesting(uint32_t seq) {
    // Waits for the queue, so the next packet emitted carries this number.
    core_->queue->sync([core = core_.get(), seq] { core->seq = seq; });
}

} // namespace kr
