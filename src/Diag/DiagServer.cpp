#include "Diag/DiagServer.h"

#include "Diag/DiagPage.h"
#include "Diag/DiagRequest.h"
#include "Diag/DiagResponse.h"
#include "Diag/DiagStateDocument.h"
#include "Platform/Queues/MainQueue.h"

#include <array>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <deque>
#include <future>
#include <string_view>
#include <utility>

namespace kr {

using asio::ip::tcp;

struct DiagServer::Connection {
    Connection(uint64_t i, tcp::socket s, TaskQueue::Duration at)
        : id(i), socket(std::move(s)), acceptedAt(at) {}
    const uint64_t id;
    tcp::socket socket;
    const TaskQueue::Duration acceptedAt;
    bool requested = false;
    std::array<char, kRequestLimit> buffer{};
};

struct DiagServer::StreamClient {
    StreamClient(uint64_t i, tcp::socket s) : id(i), socket(std::move(s)) {}
    const uint64_t id;
    tcp::socket socket;
    // The message going out, and the newest one waiting behind it: a state
    // event replaces an older one that has not started, so a slow reader gets
    // fewer events, never a pile.
    std::shared_ptr<const std::string> writing;
    std::shared_ptr<const std::string> waiting;
    int ticksWriting = 0;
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

DiagServer::DiagServer(uint16_t port, std::weak_ptr<LooperState> looperState, TaskQueue* clock)
    : port_(port), looperState_(std::move(looperState)), clock_(clock ? *clock : queue_) {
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
        if (pushTimer_) pushTimer_->cancel();
        pushTimer_.reset();
        for (auto& [id, client] : sseClients_)
            closeSocket(client->socket);
        sseClients_.clear();
        for (auto& [id, connection] : connections_)
            closeSocket(connection->socket);
        connections_.clear();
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
    // Stream clients never fill every place, so an ordinary connection is there to go.
    if (connections_.size() + sseClients_.size() >= kConnectionLimit)
        release(connections_.begin()->second);
    auto connection = std::make_shared<Connection>(accepted_++, std::move(socket), clock_.now());
    connections_.emplace(connection->id, connection);
    // Exactly one read per connection; bytes beyond it are never looked at.
    connection->socket.async_read_some(asio::buffer(connection->buffer),
                                       [this, connection](std::error_code error, size_t size) {
                                           connection->requested = true;
                                           if (error || size == 0)
                                               release(connection);
                                           else
                                               receiveRequest(connection, size);
                                       });
}

void DiagServer::release(const std::shared_ptr<Connection>& connection) {
    // The reference may be the set's own entry: close before erasing.
    closeSocket(connection->socket);
    connections_.erase(connection->id);
}

void DiagServer::receiveRequest(const std::shared_ptr<Connection>& connection, size_t size) {
    const auto request = DiagRequest::parse({connection->buffer.data(), size});
    if (!request) return release(connection);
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
                              release(connection);
                          else
                              discardUntilClosed(connection);
                      });
}

// After a 405 the connection stays open; it is released once its peer closes it.
void DiagServer::discardUntilClosed(const std::shared_ptr<Connection>& connection) {
    connection->socket.async_read_some(asio::buffer(connection->buffer),
                                       [this, connection](std::error_code error, size_t) {
                                           if (error)
                                               release(connection);
                                           else
                                               discardUntilClosed(connection);
                                       });
}

void DiagServer::attachSSE(const std::shared_ptr<Connection>& connection) {
    if (sseClients_.size() + 1 >= kConnectionLimit)
        return send(connection, {.status = 503, .fields = {}, .body = {}, .close = true});
    connections_.erase(connection->id);
    auto client = std::make_shared<StreamClient>(connection->id, std::move(connection->socket));
    std::error_code ignored;
    client->socket.set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
    sseClients_.emplace(client->id, client);
    static const auto head = std::make_shared<const std::string>(DiagResponse::kEventStreamHead);
    write(client, head);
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
    if (client->writing)
        client->waiting = std::move(message);
    else
        write(client, std::move(message));
}

void DiagServer::write(const std::shared_ptr<StreamClient>& client,
                       std::shared_ptr<const std::string> message) {
    client->writing = std::move(message);
    client->ticksWriting = 0;
    asio::async_write(client->socket, asio::buffer(*client->writing),
                      [this, client](std::error_code error, size_t) {
                          if (error) return drop(client);
                          client->writing = nullptr;
                          if (client->waiting)
                              write(client, std::exchange(client->waiting, nullptr));
                      });
}

void DiagServer::drop(const std::shared_ptr<StreamClient>& client) {
    closeSocket(client->socket);
    sseClients_.erase(client->id);
}

void DiagServer::startPushLoop() {
    // The tick may come from another thread's clock; the work is the queue's.
    pushTimer_ = clock_.repeat(kPushInterval, [this] {
        queue_.post([this] {
            if (pushTimer_) tick();
        });
    });
}

void DiagServer::tick() {
    closeSilentConnections();
    dropStalledClients();
    pushSSE();
}

void DiagServer::closeSilentConnections() {
    const auto now = clock_.now();
    std::erase_if(connections_, [now](const auto& entry) {
        auto& connection = *entry.second;
        if (connection.requested || now - connection.acceptedAt < kRequestTimeout) return false;
        closeSocket(connection.socket);
        return true;
    });
}

void DiagServer::dropStalledClients() {
    std::erase_if(sseClients_, [](const auto& entry) {
        auto& client = *entry.second;
        if (!client.writing || ++client.ticksWriting < kStalledTicks) return false;
        closeSocket(client.socket);
        return true;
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
    for (auto& [id, client] : clients)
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
