#pragma once

#include "KorvalinStream/VXStreamBrowser.h"
#include "KorvalinStream/VXStreamInfo.h"
#include "KorvalinStream/VXStreamSub.h"
#include "KorvalinStream/VXStreamTimeline.h"
#include "Platform/Audio/AudioTypes.h"
#include "Platform/Network/Bonjour.h"
#include "Platform/Network/NetworkEndpoint.h"
#include "Platform/Network/TCPNetwork.h"
#include "Platform/Queues/TaskQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kr {

class SerialQueue;

// The listening end of the stream protocol: connects to one station,
// subscribes, exchanges clock pings, feeds the audio into its timeline and
// reconnects on its own after a loss. A station with another stream id is
// refused; one that speaks a newer protocol stops it for good. All connection
// work runs on its queue ("kr.stream.receiver"); the audio thread only pulls
// from the timeline. Nothing throws to the caller.
class VXStreamReceiver {
public:
    struct Options {
        VXStream::Sub me;
        double ringSeconds = 4.0;
        VXStreamTimeline::LiveLatency liveLatency = VXStreamTimeline::LiveLatency::adaptive();
        bool reconnect = true;

        // This listener as app id and name, on the station name of the
        // standard defaults.
        static Options make(std::string app, std::string appName);
    };

    struct Status {
        enum class Case { live, incompatible, idle, connecting, paused, lost, stopped };
        Case kind = Case::idle;
        int64_t latencyMs = 0;    // for live
        bool clockLocked = false; // for live
        std::string text;         // for incompatible

        static Status live(int64_t latencyMs, bool clockLocked) {
            return {Case::live, latencyMs, clockLocked, {}};
        }
        static Status incompatible(std::string text) {
            return {Case::incompatible, 0, false, std::move(text)};
        }
        static Status idle() { return {Case::idle, 0, false, {}}; }
        static Status connecting() { return {Case::connecting, 0, false, {}}; }
        static Status paused() { return {Case::paused, 0, false, {}}; }
        static Status lost() { return {Case::lost, 0, false, {}}; }
        static Status stopped() { return {Case::stopped, 0, false, {}}; }
        bool operator==(const Status&) const = default;
    };

    struct Stats {
        VXStreamTimeline::Stats stream;
        int64_t bytesReceived = 0;
        int64_t connects = 0;
        int64_t sidMismatches = 0;
        int64_t silenceDrops = 0;
        bool operator==(const Stats&) const = default;
    };

    // Where the receiver's work runs. Without one: its own serial queue with
    // Asio connections, service endpoints resolved through Avahi.
    struct Network {
        std::shared_ptr<TaskQueue> queue;
        std::shared_ptr<TCPNetwork> tcp;
    };

    // A fresh endpoint for a stream id, or none; reply may be called on any thread.
    using Resolve = std::function<void(const std::string& sid,
                                       std::function<void(std::optional<NetworkEndpoint>)> reply)>;
    using PacketTap =
        std::function<void(const VXStreamAudioHeader& header, std::span<const uint8_t> payload)>;

    static constexpr uint64_t silenceLimitNs = 2'000'000'000;
    static constexpr uint64_t liveAudioWindowNs = 1'000'000'000;
    static constexpr double connectTimeout = 5.0;
    static constexpr int64_t renderLimit = 16384;

    static uint64_t pingInterval(int64_t pingsSent);

    // The station is this machine's when isThisDevice says so, else when the
    // endpoint's host is exactly "127.0.0.1" or "::1".
    VXStreamReceiver(NetworkEndpoint endpoint, std::optional<std::string> expectedSID,
                     std::optional<bool> isThisDevice, Options options, Network network = {});
    VXStreamReceiver(const VXStreamBrowser::Found& found, Options options, Network network = {});
    // Stops synchronously, so later callbacks find the receiver gone. Not on
    // the receiver's own queue.
    ~VXStreamReceiver();
    VXStreamReceiver(const VXStreamReceiver&) = delete;
    VXStreamReceiver& operator=(const VXStreamReceiver&) = delete;

    // Set before start(); they are read on the queue. The two handlers run
    // on the main queue, the tap on the receiver's queue.
    void setResolve(Resolve resolve);
    void setOnStatusChange(std::function<void(const Status&)> handler);
    void setOnInfoChange(std::function<void(const VXStream::Info&)> handler);
    void setPacketTap(PacketTap tap);

    // Asynchronous on the queue.
    void start();
    void stop();
    void updateMe(VXStream::Sub sub);

    // Any thread.
    std::optional<VXStream::Info> info() const;
    Status status() const;
    Stats stats() const;
    int64_t bytesReceived() const;
    const Options& options() const;
    VXStreamTimeline& timeline();

    // The audio thread's side: the timeline's, never the queue or the lock.
    std::pair<float, float> level();
    VXStreamTimeline::Read read(float* left, float* right, int64_t frames, double sampleRate,
                                uint64_t hostTimeNs, VXStreamInterpolation interpolation);
    bool covers(uint64_t throughNs) const;
    VXStreamTimeline::Read pull(float* left, float* right, int64_t frames, double sampleRate,
                                std::optional<uint64_t> hostTimeNs);

    // A render callback for an AudioOutputUnit that pulls from the timeline
    // into one (mono mix) or two planar buffers, at most renderLimit frames a
    // call. Its scratch is allocated once, with the node.
    class SourceNode {
    public:
        SourceNode(std::shared_ptr<VXStreamTimeline> timeline, AudioStreamFormat format,
                   VXStreamTimeline::LiveLatency latency);

        static AudioStatus render(void* node, AudioRenderFlags& flags, const AudioTimeStamp& time,
                                  uint32_t frames, AudioBufferList buffers);
        AudioRenderCallback callback() const { return &render; }
        void* context() { return this; }

    private:
        std::shared_ptr<VXStreamTimeline> timeline_;
        double sampleRate_;
        VXStreamTimeline::LiveLatency latency_;
        std::unique_ptr<float[]> scratch_;
    };
    std::unique_ptr<SourceNode> makeSourceNode(const AudioStreamFormat& format) const;

private:
    struct Core;

    std::shared_ptr<SerialQueue> ownQueue_;
    std::shared_ptr<Bonjour> ownBonjour_;
    std::shared_ptr<Core> core_;
};

} // namespace kr
