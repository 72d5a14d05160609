#pragma once

#include "KorvalinStream/VXStream.h"
#include "KorvalinStream/VXStreamDestination.h"
#include "KorvalinStream/VXStreamInfo.h"
#include "Platform/Queues/TaskQueue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr {

class VXStreamRing;

// The spine of the LAN broadcast. The render thread hands every output block
// to push(), which only stores it in a lock-free ring. On the sender's queue a
// 5 ms timer drains the ring, converts to 48 kHz when needed, cuts 480-frame
// packets stamped with a sequence number, a 48 kHz sample index and a time on
// the sender's clock, and hands every encoded frame to each destination.
class VXStreamSender {
public:
    struct Config {
        std::string app;
        std::string appName;
        VXStream::Kind kind = VXStream::Kind::output;
        VXStream::TimeRef timeRef = VXStream::TimeRef::output;
        std::string deviceName;
        std::string sid;
        std::string os;
        double ringSeconds = 1.0;

        bool operator==(const Config&) const = default;

        // Without a sid, the app's stream identity in the standard defaults.
        static Config make(std::string app, std::string appName, VXStream::Kind kind,
                           VXStream::TimeRef timeRef, std::string deviceName,
                           std::optional<std::string> sid = std::nullopt);
    };

    struct State {
        enum class Case { off, starting, live, paused, failed };
        Case kind = Case::off;
        std::string message; // for failed

        static State off() { return {Case::off, {}}; }
        static State starting() { return {Case::starting, {}}; }
        static State live() { return {Case::live, {}}; }
        static State paused() { return {Case::paused, {}}; }
        static State failed(std::string message) { return {Case::failed, std::move(message)}; }
        bool operator==(const State&) const = default;
    };

    struct Status {
        State state;
        std::vector<VXStreamListener> listeners;
        int64_t bytesSent = 0;
        int64_t packetsSent = 0;
        int64_t ringDroppedFrames = 0;
        int64_t queueDrops = 0;
        bool networkDenied = false;
        std::optional<std::string> nearbyFailure;
        std::vector<VXStreamDestinationStatus> destinations;
        std::map<std::string, std::string> startErrors; // destination id to message

        bool operator==(const Status&) const = default;

        static Status off() { return {}; }
        // The one line the user reads: "BROADCASTING · 3 LISTENING".
        std::string line() const;
    };

    using Destinations = std::vector<std::shared_ptr<VXStreamDestination>>;

    // Runs on a serial queue "kr.stream.sender" of its own unless given one.
    VXStreamSender(Config config, int64_t maxFrames, double engineRate, Destinations destinations,
                   std::shared_ptr<TaskQueue> queue = nullptr);
    // Stops the destinations when still running; callbacks that come later
    // find the sender gone.
    ~VXStreamSender();
    VXStreamSender(const VXStreamSender&) = delete;
    VXStreamSender& operator=(const VXStreamSender&) = delete;

    // Render thread: the ring's push and staging, nothing else.
    void push(const float* left, const float* right, int64_t frames, uint64_t hostTime,
              double sampleRate);
    void stage(int64_t index, float left, float right);
    void commit(int64_t frames, uint64_t hostTime, double sampleRate);

    // Synchronous on the queue; calling them on the queue itself is a
    // programming error that stops the process.
    void start();
    void stop();
    void pause();
    void resume();

    // Asynchronous on the queue.
    void foregrounded();
    void setKind(VXStream::Kind kind, VXStream::TimeRef timeRef);
    void setDeviceName(std::string name);

    // Any thread; seconds.
    void setLatency(double input, double output, double ioBuffer);

    Status status() const;
    Config config() const;
    VXStream::Info info() const;
    // Called on the main queue, only when the status changed.
    void setOnStatusChange(std::function<void(const Status&)> callback);

    const std::shared_ptr<TaskQueue>& queue() const;
    // Read-only, for the counters: pending and dropped frames, capacity.
    const VXStreamRing& ring() const;
    // Tests start a sender near the end of the sequence space.
    void setNextSequenceForTesting(uint32_t seq);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace kr
