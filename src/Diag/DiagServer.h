#pragma once

#include "Platform/Queues/CancelToken.h"
#include "Platform/Queues/SerialQueue.h"

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kr {

class LooperState;
struct DiagResponse;

// A small read-only HTTP server on the loopback interface for development:
// "/" serves a page that shows the looper, "/state" the state document, and
// "/stream" pushes the same document as a server-sent "state" event every
// 50 ms. Sockets, the connection sets and the push ticks belong to the serial
// queue "korvalin.diag"; the document is built on the main queue.
class DiagServer {
public:
    static constexpr auto kPushInterval = std::chrono::milliseconds(50);
    // How long a request or a push waits for the main thread to build a document.
    static constexpr auto kDocumentWait = std::chrono::milliseconds(100);
    static constexpr size_t kRequestLimit = 4096;
    // Connections held at once, stream clients included. A new connection
    // closes the oldest ordinary one; stream clients leave room for one request.
    static constexpr size_t kConnectionLimit = 64;
    // A connection that has sent nothing by then is closed.
    static constexpr auto kRequestTimeout = std::chrono::seconds(5);
    // A stream client whose write has not gone out over this many ticks has
    // stopped reading. Counted in ticks, which slow down with the process.
    static constexpr int kStalledTicks = 100;

    // The looper state is held weakly: the server never keeps it alive. The
    // clock drives the push ticks and the request timeout: the server's own
    // queue unless one is given (tests drive it by hand); it outlives the server.
    DiagServer(uint16_t port, std::weak_ptr<LooperState> looperState, TaskQueue* clock = nullptr);
    ~DiagServer();
    DiagServer(const DiagServer&) = delete;
    DiagServer& operator=(const DiagServer&) = delete;

    // Opens the listener and starts the push loop; a failure prints a line and
    // the program goes on. Main thread, once.
    void start();
    // Cancels the push ticks, every connection and the listener, and returns
    // once that is done. Main thread.
    void stop();

    // The state document built on the main queue, or nothing when it could not
    // be had within kDocumentWait or written. On the server's queue.
    std::optional<std::string> renderStateJSON();

private:
    struct Connection;
    struct StreamClient;

    void openListener();
    void acceptNext();
    void accept(asio::ip::tcp::socket socket);
    void release(const std::shared_ptr<Connection>& connection);
    void receiveRequest(const std::shared_ptr<Connection>& connection, size_t size);
    void send(const std::shared_ptr<Connection>& connection, const DiagResponse& response);
    void discardUntilClosed(const std::shared_ptr<Connection>& connection);
    void attachSSE(const std::shared_ptr<Connection>& connection);
    void watchForClose(const std::shared_ptr<StreamClient>& client);
    void enqueue(const std::shared_ptr<StreamClient>& client,
                 std::shared_ptr<const std::string> message);
    void write(const std::shared_ptr<StreamClient>& client,
               std::shared_ptr<const std::string> message);
    void drop(const std::shared_ptr<StreamClient>& client);
    void startPushLoop();
    void tick();
    void closeSilentConnections();
    void dropStalledClients();
    void pushSSE();

    const uint16_t port_;
    const std::weak_ptr<LooperState> looperState_;
    // Builders waiting on the main queue check it: the server may be gone.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
    SerialQueue queue_{"korvalin.diag"};
    TaskQueue& clock_;
    // The members below belong to the queue.
    std::optional<asio::ip::tcp::acceptor> listener_;
    // Both keyed by the order of acceptance, so the oldest comes first.
    std::map<uint64_t, std::shared_ptr<Connection>> connections_;
    std::map<uint64_t, std::shared_ptr<StreamClient>> sseClients_;
    uint64_t accepted_ = 0;
    std::optional<CancelToken> pushTimer_;
};

} // namespace kr
