#pragma once

#include "Platform/Network/TCPConnection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kr {

// Accepts TCP connections and hands each one over, not yet started. Callbacks
// arrive on the queue that owns the listener; methods may be called from any thread.
class TCPListener {
public:
    struct State {
        enum class Case { ready, failed, cancelled };
        Case kind = Case::cancelled;
        uint16_t port = 0; // for ready
        std::string error; // the system's text, for failed

        static State ready(uint16_t port) { return {Case::ready, port, {}}; }
        static State failed(std::string error) { return {Case::failed, 0, std::move(error)}; }
        static State cancelled() { return {Case::cancelled, 0, {}}; }
        bool operator==(const State&) const = default;
    };

    using StateHandler = std::function<void(const State&)>;
    using ConnectionHandler = std::function<void(std::shared_ptr<TCPConnection>)>;

    virtual ~TCPListener() = default;

    // Set both before start().
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
    virtual void start() = 0;
    virtual void cancel() = 0;
};

} // namespace kr
