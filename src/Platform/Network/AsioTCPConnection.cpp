/*
 * Runs one TCP connection on an Asio context, from resolving and connecting to reading, writing
 * and closing. start(), send(), receive() and the cancel calls are dispatched, so they run at once
 * on the context's thread and are queued from others. The state and queues have no lock, which
 * calls for a single thread running the context. Sends and receives made before the connection is
 * ready wait until becomeReady() starts them. Handlers hold a shared_ptr to the connection, so one
 * must own it before use, and those of socket operations check the state, as they may run after a
 * failure or cancel.
 */
#include "Platform/Network/AsioTCPConnection.h"

#include <asio/connect.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <system_error>

namespace kr {

namespace {

// Options of a live connection, each best effort: a socket without one still works.
void applyOptions(int fd, bool isIPv6) {
    const int on = 1;
    const int dropTimeMs =
        5000; // how long unacknowledged data may wait before the connection drops
    // This is the DSCP value 46 moved up past the two ECN bits: 46 * 4 = 184 = 0xB8.
    const int voiceClass = 0xB8; // expedited forwarding
    const int voicePriority = 6;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &dropTimeMs, sizeof dropTimeMs);
    setsockopt(fd, IPPROTO_IP, IP_TOS, &voiceClass, sizeof voiceClass);
    if (isIPv6) setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &voiceClass, sizeof voiceClass);
    // Comes after IP_TOS, because on Linux setting that also changes the socket's priority. 6 is
    // the highest a process may set without extra rights.
    setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &voicePriority, sizeof voicePriority);
}

std::string systemText(int error) {
    return std::error_code(error, std::system_category()).message();
}

} // namespace

// Takes a socket that is already connected: endpoint_ stays unset, so start() goes straight to
// ready. The cast needs a socket made on an io_context.
AsioTCPConnection::AsioTCPConnection(asio::ip::tcp::socket socket, TCPParameters parameters)
    : context_(static_cast<asio::io_context&>(socket.get_executor().context())),
      socket_(std::move(socket)), resolver_(context_), connectTimer_(context_),
      parameters_(parameters) {
}

AsioTCPConnection::AsioTCPConnection(asio::io_context& context, NetworkEndpoint endpoint,
                                     TCPParameters parameters, Bonjour* bonjour)
    : context_(context), socket_(context), resolver_(context), connectTimer_(context),
      endpoint_(std::move(endpoint)), parameters_(parameters), bonjour_(bonjour) {
}

bool AsioTCPConnection::isOver() const {
    return state_.kind == State::Case::failed || state_.kind == State::Case::cancelled;
}

// Each post carries its own copy of the state, so the handler sees preparing and then failed even
// when both were set before it ran.
void AsioTCPConnection::setState(State state) {
    state_ = state;
    // Posted, so a handler never runs inside the call that caused it.
    asio::post(context_, [self = shared_from_this(), state] {
        if (self->stateHandler_) self->stateHandler_(state);
    });
}

void AsioTCPConnection::fail(const std::string& error) {
    // The first failure wins: closing the socket aborts a write under way, whose handler calls
    // fail() again.
    if (isOver()) return;
    std::error_code ignored;
    connectTimer_.cancel();
    resolver_.cancel();
    socket_.close(ignored);
    // What is queued is dropped without calling its completions.
    sends_.clear();
    receives_.clear();
    setState(State::failed(error));
}

void AsioTCPConnection::start() {
    asio::dispatch(context_, [self = shared_from_this()] {
        if (self->state_.kind != State::Case::setup) return;
        if (!self->endpoint_) return self->becomeReady();
        self->setState(State::preparing());
        self->connectTimer_.expires_after(self->parameters_.connectTimeout);
        // One timer covers resolving and connecting together. Cancelling it gives an error here,
        // but a wait that has already expired may still run without one, hence the state check.
        self->connectTimer_.async_wait([self](const std::error_code& error) {
            if (!error && self->state_.kind == State::Case::preparing)
                self->fail(systemText(ETIMEDOUT));
        });
        if (auto* hostPort = std::get_if<NetworkEndpoint::HostPort>(&self->endpoint_->value))
            return self->connect(hostPort->host, hostPort->port);
        if (!self->bonjour_) return self->fail("no Bonjour service to resolve the endpoint");
        self->bonjour_->resolve(std::get<NetworkEndpoint::Service>(self->endpoint_->value),
                                [self](const Bonjour::Resolved& resolved) {
                                    // Brings the answer back to the context's thread. It may come
                                    // after the timeout or a cancel and is then ignored.
                                    asio::dispatch(self->context_, [self, resolved] {
                                        if (self->state_.kind != State::Case::preparing) return;
                                        if (!resolved) return self->fail(resolved.error());
                                        self->connect(resolved->host, resolved->port);
                                    });
                                });
    });
}

void AsioTCPConnection::connect(const std::string& host, uint16_t port) {
    resolver_.async_resolve(
        host, std::to_string(port),
        [self = shared_from_this()](const std::error_code& error,
                                    const asio::ip::tcp::resolver::results_type& results) {
            if (self->state_.kind != State::Case::preparing) return;
            if (error) return self->fail(error.message());
            asio::async_connect(
                self->socket_, results,
                [self](const std::error_code& error, const asio::ip::tcp::endpoint&) {
                    if (self->state_.kind != State::Case::preparing) return;
                    if (error) return self->fail(error.message());
                    self->becomeReady();
                });
        });
}

void AsioTCPConnection::becomeReady() {
    connectTimer_.cancel();
    std::error_code error;
    const auto local = socket_.local_endpoint(error);
    if (error) return fail(error.message());
    applyOptions(socket_.native_handle(), local.address().is_v6());
    setState(State::ready());
    for (auto& request : std::exchange(receives_, {}))
        read(std::move(request));
    writeNext();
}

void AsioTCPConnection::send(Bytes bytes, SendCompletion completion) {
    asio::dispatch(context_, [self = shared_from_this(), bytes = std::move(bytes),
                              completion = std::move(completion)]() mutable {
        if (self->isOver() || self->closing_) return;
        self->sends_.emplace_back(std::move(bytes), std::move(completion));
        // One write at a time, as overlapping async_write calls could mix their bytes; the write
        // under way picks up the queue when it ends.
        if (self->state_.kind == State::Case::ready && !self->writing_) self->writeNext();
    });
}

void AsioTCPConnection::writeNext() {
    // A completion may call send(), which starts the next write itself; the call that follows the
    // completion then finds writing_ set and stops here.
    if (writing_ || isOver()) return;
    if (sends_.empty()) {
        if (closing_) close();
        return;
    }
    writing_ = true;
    // Shared with the handler because the bytes must stay in place until the write ends.
    auto item = std::make_shared<std::pair<Bytes, SendCompletion>>(std::move(sends_.front()));
    sends_.pop_front();
    asio::async_write(socket_, asio::buffer(item->first),
                      [self = shared_from_this(), item](const std::error_code& error, size_t) {
                          self->writing_ = false;
                          if (self->state_.kind == State::Case::cancelled) return;
                          if (item->second)
                              item->second(error ? std::optional(error.message()) : std::nullopt);
                          if (error) return self->fail(error.message());
                          self->writeNext();
                      });
}

void AsioTCPConnection::receive(size_t minimum, size_t maximum, ReceiveCompletion completion) {
    asio::dispatch(context_, [self = shared_from_this(), minimum, maximum,
                              completion = std::move(completion)]() mutable {
        if (self->isOver()) return;
        // Keeps 1 <= minimum <= maximum: receive(0, 0) becomes 1 and 1, receive(10, 4) becomes 4
        // and 4. A minimum of 0 would complete without waiting for data.
        PendingReceive request{std::min(std::max<size_t>(minimum, 1), std::max<size_t>(maximum, 1)),
                               std::max<size_t>(maximum, 1), std::move(completion)};
        if (self->state_.kind != State::Case::ready)
            self->receives_.push_back(std::move(request));
        else
            self->read(std::move(request));
    });
}

void AsioTCPConnection::read(PendingReceive request) {
    auto buffer = std::make_shared<Bytes>(request.maximum);
    asio::async_read(
        socket_, asio::buffer(*buffer), asio::transfer_at_least(request.minimum),
        [self = shared_from_this(), buffer,
         completion = std::move(request.completion)](const std::error_code& error, size_t count) {
            // A connection that is over calls nothing more.
            if (self->isOver()) return;
            buffer->resize(count);
            // With a minimum of 4 and a peer that closes after 2 bytes, the completion gets those
            // 2 bytes, true and no error.
            if (error == asio::error::eof)
                return completion(std::move(*buffer), true, std::nullopt);
            // Other errors reach only this completion; the connection's state does not change.
            if (error) return completion(std::move(*buffer), false, error.message());
            completion(std::move(*buffer), false, std::nullopt);
        });
}

void AsioTCPConnection::cancel() {
    asio::dispatch(context_, [self = shared_from_this()] {
        if (self->isOver() || self->closing_) return;
        // send() takes no new data from here on. With one write in flight and two queued,
        // writeNext() sends all three and then closes.
        self->closing_ = true;
        // What is queued still leaves, unless the connection never became ready.
        if (self->state_.kind != State::Case::ready || (!self->writing_ && self->sends_.empty()))
            self->close();
    });
}

void AsioTCPConnection::close() {
    std::error_code ignored;
    connectTimer_.cancel();
    resolver_.cancel();
    // Ends the sending side in order before the close. Errors are ignored, since the socket may
    // never have been connected.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
    sends_.clear();
    receives_.clear();
    setState(State::cancelled());
}

void AsioTCPConnection::forceCancel() {
    asio::dispatch(context_, [self = shared_from_this()] {
        // Only cancelled stops it, so a failed connection can still end up as cancelled.
        if (self->state_.kind == State::Case::cancelled) return;
        std::error_code ignored;
        self->connectTimer_.cancel();
        self->resolver_.cancel();
        if (self->socket_.is_open()) {
            // A linger time of 0 makes close() discard unsent data and reset the connection.
            self->socket_.set_option(asio::socket_base::linger(true, 0), ignored);
            self->socket_.close(ignored);
        }
        self->sends_.clear();
        self->receives_.clear();
        self->setState(State::cancelled());
    });
}

} // namespace kr
