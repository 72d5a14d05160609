#pragma once

#include "Platform/SerialQueue.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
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
// 50 ms. Sockets, the client set and the push timer belong to the serial
// queue "korvalin.diag"; the document is built on the main queue.
class DiagServer {
public:
    static constexpr auto kPushInterval = std::chrono::milliseconds(50);
    // How long a request or a push waits for the main thread to build a document.
    static constexpr auto kDocumentWait = std::chrono::milliseconds(100);
    static constexpr size_t kRequestLimit = 4096;
    // A stream client that lets more than this pile up unsent is dropped.
    static constexpr size_t kClientBacklogLimit = 256 * 1024;

    // The looper state is held weakly: the server never keeps it alive.
    DiagServer(uint16_t port, std::weak_ptr<LooperState> looperState);
    ~DiagServer();
    DiagServer(const DiagServer&) = delete;
    DiagServer& operator=(const DiagServer&) = delete;

    // Opens the listener and starts the push loop; a failure prints a line and
    // the program goes on. Main thread, once.
    void start();
    // Cancels the push timer, the stream clients and the listener, and returns
    // once that is done. Main thread.
    void stop();

    // The state document built on the main queue, or nothing when it could not
    // be had within kDocumentWait or written. On the server's queue.
    std::optional<std::string> renderStateJSON();

private:
    struct Connection;
    struct StreamClient;
    using Clock = std::chrono::steady_clock;

    void openListener();
    void acceptNext();
    void accept(asio::ip::tcp::socket socket);
    void receiveRequest(const std::shared_ptr<Connection>& connection, size_t size);
    void send(const std::shared_ptr<Connection>& connection, const DiagResponse& response);
    void discardUntilClosed(const std::shared_ptr<Connection>& connection);
    void attachSSE(const std::shared_ptr<Connection>& connection);
    void watchForClose(const std::shared_ptr<StreamClient>& client);
    void enqueue(const std::shared_ptr<StreamClient>& client,
                 std::shared_ptr<const std::string> message);
    void writeNext(const std::shared_ptr<StreamClient>& client);
    void drop(const std::shared_ptr<StreamClient>& client);
    void startPushLoop();
    void schedulePush(Clock::time_point due);
    void pushSSE();

    const uint16_t port_;
    const std::weak_ptr<LooperState> looperState_;
    // Builders waiting on the main queue check it: the server may be gone.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
    SerialQueue queue_{"korvalin.diag"};
    // The members below belong to the queue.
    std::optional<asio::ip::tcp::acceptor> listener_;
    std::map<const StreamClient*, std::shared_ptr<StreamClient>> sseClients_;
    std::optional<asio::steady_timer> pushTimer_;
};

} // namespace kr
