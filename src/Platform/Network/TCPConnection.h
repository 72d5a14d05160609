#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// One TCP connection, accepted by a listener or made to an endpoint. Every
// callback arrives on the queue that owns the connection; methods may be
// called from any thread. Nothing throws: trouble becomes the failed state.
class TCPConnection {
public:
    struct State {
        enum class Case { setup, preparing, waiting, ready, failed, cancelled };
        Case kind = Case::setup;
        std::string error; // the system's text, for failed

        static State setup() { return {Case::setup, {}}; }
        static State preparing() { return {Case::preparing, {}}; }
        static State waiting() { return {Case::waiting, {}}; }
        static State ready() { return {Case::ready, {}}; }
        static State failed(std::string error) { return {Case::failed, std::move(error)}; }
        static State cancelled() { return {Case::cancelled, {}}; }
        bool operator==(const State&) const = default;
    };

    using Bytes = std::vector<uint8_t>;
    using StateHandler = std::function<void(const State&)>;
    // The error's text, or none when the bytes were handed to the system.
    using SendCompletion = std::function<void(const std::optional<std::string>& error)>;
    // The bytes read (possibly none), whether the peer ended the stream, and an error.
    using ReceiveCompletion =
        std::function<void(Bytes bytes, bool complete, const std::optional<std::string>& error)>;

    virtual ~TCPConnection() = default;

    // Set before start().
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void start() = 0;
    // Sends leave in order, whole: the bytes of two sends never interleave.
    virtual void send(Bytes bytes, SendCompletion completion) = 0;
    // Completes once at least `minimum` bytes, and at most `maximum`, have arrived.
    virtual void receive(size_t minimum, size_t maximum, ReceiveCompletion completion) = 0;
    // Lets queued sends leave, then closes; the peer sees a clean end.
    virtual void cancel() = 0;
    // Closes at once; the peer sees a reset.
    virtual void forceCancel() = 0;
};

} // namespace kr
