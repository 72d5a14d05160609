#pragma once

#include "Platform/Network/TCPNetwork.h"
#include "Platform/Queues/TaskQueue.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr::test {

// Connections, listeners and a network that the test drives: every scripted
// state and completion reaches its handler through the queue, in order.
class FakeTCPConnection final : public TCPConnection {
public:
    explicit FakeTCPConnection(TaskQueue& queue, std::optional<NetworkEndpoint> endpoint = {})
        : endpoint(std::move(endpoint)), queue_(queue) {}

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void start() override { ++starts; }
    void send(Bytes bytes, SendCompletion completion) override;
    void receive(size_t minimum, size_t maximum, ReceiveCompletion completion) override;
    void cancel() override { ++cancels; }
    void forceCancel() override { ++forceCancels; }

    void report(State state);
    // Completes the oldest send that is still open.
    void completeSend(std::optional<std::string> error = std::nullopt);
    // Completes the oldest receive that is still open.
    void deliver(Bytes bytes, bool complete = false, std::optional<std::string> error = {});

    size_t openSends() const { return sendCompletions_.size(); }
    size_t openReceives() const { return receives_.size(); }

    std::optional<NetworkEndpoint> endpoint; // none when accepted
    int starts = 0;
    int cancels = 0;
    int forceCancels = 0;
    std::vector<Bytes> sent;
    std::vector<std::pair<size_t, size_t>> receiveSizes;

private:
    TaskQueue& queue_;
    StateHandler stateHandler_;
    std::deque<SendCompletion> sendCompletions_;
    std::deque<ReceiveCompletion> receives_;
};

class FakeTCPListener final : public TCPListener {
public:
    FakeTCPListener(TaskQueue& queue, std::optional<uint16_t> loopbackPort)
        : loopbackPort(loopbackPort), queue_(queue) {}

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewConnectionHandler(ConnectionHandler handler) override {
        connectionHandler_ = std::move(handler);
    }
    void start() override { ++starts; }
    void cancel() override { ++cancels; }

    void report(State state);
    // A peer connects: a new fake connection is handed to the handler and returned.
    std::shared_ptr<FakeTCPConnection> accept();

    std::optional<uint16_t> loopbackPort; // none for the network listener
    int starts = 0;
    int cancels = 0;

private:
    TaskQueue& queue_;
    StateHandler stateHandler_;
    ConnectionHandler connectionHandler_;
};

class FakeTCPNetwork final : public TCPNetwork {
public:
    explicit FakeTCPNetwork(TaskQueue& queue) : queue_(queue) {}

    std::shared_ptr<TCPListener> loopbackListener(uint16_t port,
                                                  const TCPParameters& parameters) override;
    std::shared_ptr<TCPListener> networkListener(const TCPParameters& parameters) override;
    std::shared_ptr<TCPConnection> connection(const NetworkEndpoint& endpoint,
                                              const TCPParameters& parameters) override;

    // Everything made so far, oldest first.
    std::vector<std::shared_ptr<FakeTCPListener>> listeners;
    std::vector<std::shared_ptr<FakeTCPConnection>> connections;
    std::vector<TCPParameters> parameters;

private:
    TaskQueue& queue_;
};

} // namespace kr::test
