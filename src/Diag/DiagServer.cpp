#include "Diag/DiagServer.h"

#include "Diag/DiagPage.h"
#include "Diag/DiagRequest.h"
#include "Diag/DiagResponse.h"
#include "Diag/DiagStateDocument.h"
#include "Platform/MainQueue.h"

#include <array>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <deque>
#include <future>
#include <string_view>

namespace kr {

using asio::ip::tcp;

struct DiagServer::Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::array<char, kRequestLimit> buffer{};
};

struct DiagServer::StreamClient {
    explicit StreamClient(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    // Messages not yet sent; the first is being written while `writing`.
    std::deque<std::shared_ptr<const std::string>> backlog;
    size_t backlogBytes = 0;
    bool writing = false;
    std::array<char, 512> discard{};
};

namespace {

// The kernel buffer of a stream client stays small, so that one that stops
// reading shows in the backlog soon.
constexpr int kStreamSendBuffer = 64 * 1024;

void closeSocket(tcp::socket& socket) {
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

} // namespace

DiagServer::DiagServer(uint16_t port, std::weak_ptr<LooperState> looperState)
    : port_(port), looperState_(std::move(looperState)) {
}

DiagServer::~DiagServer() {
    stop();
    // Join the queue before its sockets and timer go.
    queue_.stop();
}

void DiagServer::start() {
    if (port_ == 0) {
        std::printf("diag: invalid port %u\n", unsigned{port_});
    } else {
        queue_.sync([this] { openListener(); });
    }
    std::fflush(stdout);
}

void DiagServer::openListener() {
    tcp::acceptor acceptor(queue_.context());
    std::error_code error;
    acceptor.open(tcp::v4(), error);
    if (error) {
        std::printf("diag: failed to start on %u: %s\n", unsigned{port_}, error.message().c_str());
        return;
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    // Loopback only: nothing from another machine reaches the server.
    acceptor.bind({asio::ip::address_v4::loopback(), port_}, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        // A failed listener is neither retried nor cleared; the push loop runs on.
        std::printf("diag: listener failed: %s\n", error.message().c_str());
    } else {
        std::printf("diag: http://127.0.0.1:%u/\n", unsigned{port_});
    }
    listener_.emplace(std::move(acceptor));
    if (!error) acceptNext();
    startPushLoop();
}

void DiagServer::stop() {
    queue_.sync([this] {
        pushTimer_.reset();
        for (auto& [key, client] : sseClients_)
            closeSocket(client->socket);
        sseClients_.clear();
        if (listener_) {
            std::error_code ignored;
            listener_->close(ignored);
            listener_.reset();
        }
    });
}

void DiagServer::acceptNext() {
    listener_->async_accept([this](std::error_code error, tcp::socket socket) {
        if (!listener_ || !listener_->is_open()) return;
        if (!error) {
            accept(std::move(socket));
            acceptNext();
            return;
        }
        // Out of descriptors and the like: try again a little later, not in a spin.
        queue_.postAfter(kPushInterval, [this] {
            if (listener_ && listener_->is_open()) acceptNext();
        });
    });
}

void DiagServer::accept(tcp::socket socket) {
    auto connection = std::make_shared<Connection>(std::move(socket));
    // Exactly one read per connection; bytes beyond it are never looked at.
    connection->socket.async_read_some(asio::buffer(connection->buffer),
                                       [this, connection](std::error_code error, size_t size) {
                                           if (error || size == 0)
                                               closeSocket(connection->socket);
                                           else
                                               receiveRequest(connection, size);
                                       });
}

void DiagServer::receiveRequest(const std::shared_ptr<Connection>& connection, size_t size) {
    const auto request = DiagRequest::parse({connection->buffer.data(), size});
    if (!request) return closeSocket(connection->socket);
    if (request->method != "GET")
        return send(connection, {.status = 405, .fields = {}, .body = {}, .close = false});
    if (request->target == "/") {
        return send(connection, {.status = 200,
                                 .fields = {{"Content-Type", "text/html; charset=utf-8"}},
                                 .body = std::string(diagPage()),
                                 .close = true});
    }
    if (request->target == "/stream") return attachSSE(connection);
    if (request->target == "/state") {
        return send(connection, {.status = 200,
                                 .fields = {{"Content-Type", "application/json"}},
                                 .body = renderStateJSON().value_or("{}"),
                                 .close = true});
    }
    send(connection, {.status = 404, .fields = {}, .body = "not found", .close = true});
}

void DiagServer::send(const std::shared_ptr<Connection>& connection, const DiagResponse& response) {
    auto message = std::make_shared<const std::string>(response.bytes());
    asio::async_write(connection->socket, asio::buffer(*message),
                      [this, connection, message, close = response.close](std::error_code, size_t) {
                          if (close)
                              closeSocket(connection->socket);
                          else
                              discardUntilClosed(connection);
                      });
}

// After a 405 the connection stays open; it is released once its peer closes it.
void DiagServer::discardUntilClosed(const std::shared_ptr<Connection>& connection) {
    connection->socket.async_read_some(asio::buffer(connection->buffer),
                                       [this, connection](std::error_code error, size_t) {
                                           if (error)
                                               closeSocket(connection->socket);
                                           else
                                               discardUntilClosed(connection);
                                       });
}

void DiagServer::attachSSE(const std::shared_ptr<Connection>& connection) {
    auto client = std::make_shared<StreamClient>(std::move(connection->socket));
    std::error_code ignored;
    client->socket.set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
    sseClients_.emplace(client.get(), client);
    static const auto head = std::make_shared<const std::string>(DiagResponse::kEventStreamHead);
    enqueue(client, head);
    watchForClose(client);
}

// A stream client sends nothing more; a read ends when it goes away.
void DiagServer::watchForClose(const std::shared_ptr<StreamClient>& client) {
    client->socket.async_read_some(asio::buffer(client->discard),
                                   [this, client](std::error_code error, size_t) {
                                       if (error)
                                           drop(client);
                                       else
                                           watchForClose(client);
                                   });
}

void DiagServer::enqueue(const std::shared_ptr<StreamClient>& client,
                         std::shared_ptr<const std::string> message) {
    if (client->backlogBytes + message->size() > kClientBacklogLimit) return drop(client);
    client->backlogBytes += message->size();
    client->backlog.push_back(std::move(message));
    if (!client->writing) writeNext(client);
}

void DiagServer::writeNext(const std::shared_ptr<StreamClient>& client) {
    client->writing = true;
    asio::async_write(client->socket, asio::buffer(*client->backlog.front()),
                      [this, client](std::error_code error, size_t) {
                          if (error) return drop(client);
                          client->backlogBytes -= client->backlog.front()->size();
                          client->backlog.pop_front();
                          client->writing = false;
                          if (!client->backlog.empty()) writeNext(client);
                      });
}

void DiagServer::drop(const std::shared_ptr<StreamClient>& client) {
    sseClients_.erase(client.get());
    closeSocket(client->socket);
}

void DiagServer::startPushLoop() {
    pushTimer_.emplace(queue_.context());
    schedulePush(Clock::now() + kPushInterval);
}

void DiagServer::schedulePush(Clock::time_point due) {
    pushTimer_->expires_at(due);
    pushTimer_->async_wait([this](std::error_code error) {
        if (error || !pushTimer_) return;
        pushSSE();
        // Ticks that fell due while this one ran are folded into one.
        schedulePush(std::max(pushTimer_->expiry() + kPushInterval, Clock::now()));
    });
}

void DiagServer::pushSSE() {
    if (sseClients_.empty()) return;
    const auto document = renderStateJSON();
    if (!document) return;
    const auto event =
        std::make_shared<const std::string>("event: state\ndata: " + *document + "\n\n");
    // A client may be dropped while we go through them.
    auto clients = sseClients_;
    for (auto& [key, client] : clients)
        enqueue(client, event);
}

std::optional<std::string> DiagServer::renderStateJSON() {
    // One promise per call: a builder that finishes after the wait only fills
    // a promise nobody looks at any more.
    auto promise = std::make_shared<std::promise<std::optional<DiagStateDocument>>>();
    auto future = promise->get_future();
    MainQueue::main().post([promise, alive = std::weak_ptr(alive_), state = looperState_] {
        const auto looper = state.lock();
        if (alive.expired() || !looper)
            promise->set_value(std::nullopt);
        else
            promise->set_value(DiagStateDocument::build(*looper));
    });
    if (future.wait_for(kDocumentWait) != std::future_status::ready) return std::nullopt;
    const auto document = future.get();
    return document ? document->text() : std::nullopt;
}

} // namespace kr
