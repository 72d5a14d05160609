/*
 * Simulates TCP for tests by recording requests and letting the test decide when and how they
 * complete. Sends and receives wait in two separate first-in, first-out lists; completeSend and
 * deliver take the oldest entry and post its completion to the queue. State reports and accepted
 * connections travel through the same queue, so they run in the order the test scripted them. The
 * posted reports hold a plain pointer to their object, which must outlive them.
 */
#include "support/FakeTCPNetwork.h"

namespace kr::test {

void FakeTCPConnection::send(Bytes bytes, SendCompletion completion) {
    // Kept for the test to read even after the send has completed.
    sent.push_back(std::move(bytes));
    sendCompletions_.push_back(std::move(completion));
}

void FakeTCPConnection::receive(size_t minimum, size_t maximum, ReceiveCompletion completion) {
    receiveSizes.emplace_back(minimum, maximum);
    receives_.push_back(std::move(completion));
}

void FakeTCPConnection::report(State state) {
    queue_.post([this, state] {
        if (stateHandler_) stateHandler_(state);
    });
}

void FakeTCPConnection::completeSend(std::optional<std::string> error) {
    // A call with no open send does nothing; its error is not saved for the next one.
    if (sendCompletions_.empty()) return;
    auto completion = std::move(sendCompletions_.front());
    sendCompletions_.pop_front();
    queue_.post([completion = std::move(completion), error] {
        // A send may come without a completion, so an empty one is skipped.
        if (completion) completion(error);
    });
}

// Passes the bytes on as given, without holding them to the sizes recorded in receiveSizes.
void FakeTCPConnection::deliver(Bytes bytes, bool complete, std::optional<std::string> error) {
    if (receives_.empty()) return;
    auto completion = std::move(receives_.front());
    receives_.pop_front();
    // The lambda is mutable so that it can move its bytes into the completion.
    queue_.post([completion = std::move(completion), bytes = std::move(bytes), complete,
                 error]() mutable { completion(std::move(bytes), complete, error); });
}

void FakeTCPListener::report(State state) {
    queue_.post([this, state] {
        if (stateHandler_) stateHandler_(state);
    });
}

std::shared_ptr<FakeTCPConnection> FakeTCPListener::accept() {
    // Made without an endpoint and not entered in FakeTCPNetwork::connections, so the returned
    // pointer is the test's way to reach it.
    auto connection = std::make_shared<FakeTCPConnection>(queue_);
    queue_.post([this, connection] {
        if (connectionHandler_) connectionHandler_(connection);
    });
    return connection;
}

std::shared_ptr<TCPListener> FakeTCPNetwork::loopbackListener(uint16_t port,
                                                              const TCPParameters& given) {
    parameters.push_back(given);
    return listeners.emplace_back(std::make_shared<FakeTCPListener>(queue_, port));
}

std::shared_ptr<TCPListener> FakeTCPNetwork::networkListener(const TCPParameters& given) {
    parameters.push_back(given);
    // No port marks the listener as the network one.
    return listeners.emplace_back(std::make_shared<FakeTCPListener>(queue_, std::nullopt));
}

std::shared_ptr<TCPConnection> FakeTCPNetwork::connection(const NetworkEndpoint& endpoint,
                                                          const TCPParameters& given) {
    parameters.push_back(given);
    return connections.emplace_back(std::make_shared<FakeTCPConnection>(queue_, endpoint));
}

} // namespace kr::test
