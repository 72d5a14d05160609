/*
 * Listens for TCP connections on an Asio context and hands each accepted socket on as a connection
 * object. start opens the acceptor, reports the bound port, then arms an accept that re-arms
 * itself after each connection. Failure or cancel sets over_, which is final: a finished listener
 * does not start again. Both flags are touched only in functions running on the context, so they
 * need no lock.
 */
#include "Platform/Network/AsioTCPListener.h"

#include "Platform/Network/AsioTCPConnection.h"

#include <asio/dispatch.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

namespace kr {

AsioTCPListener::AsioTCPListener(asio::io_context& context, std::optional<uint16_t> loopbackPort,
                                 TCPParameters parameters)
    : context_(context), acceptor_(context), loopbackPort_(loopbackPort), parameters_(parameters) {
}

std::error_code AsioTCPListener::open() {
    using asio::ip::tcp;
    std::error_code error;
    // One attempt from a clean acceptor: opening one that is already open fails, hence the close
    // first. Each step runs only if the one before succeeded. configure sits between open and bind
    // because these options must be set before binding.
    auto listenOn = [&](const tcp::endpoint& endpoint, auto&& configure) {
        error = {};
        acceptor_.close(error);
        acceptor_.open(endpoint.protocol(), error);
        if (!error) configure();
        if (!error) acceptor_.bind(endpoint, error);
        if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
        return !error;
    };
    if (loopbackPort_) {
        // On Linux this only lets a restart bind over connections in TIME_WAIT.
        listenOn(tcp::endpoint(asio::ip::address_v4::loopback(), *loopbackPort_),
                 [&] { acceptor_.set_option(tcp::acceptor::reuse_address(true), error); });
        return error;
    }
    // Dual stack where IPv6 exists, else IPv4 alone.
    if (listenOn(tcp::endpoint(tcp::v6(), 0),
                 [&] { acceptor_.set_option(asio::ip::v6_only(false), error); }))
        return error;
    // Reached when any IPv6 step failed; the lambda resets error, so the caller sees the outcome
    // of this attempt only.
    listenOn(tcp::endpoint(tcp::v4(), 0), [] {});
    return error;
}

// Posted rather than called, so the handler never runs inside start or cancel, and ready is queued
// before the first accept is armed.
void AsioTCPListener::report(State state) {
    asio::post(context_, [self = shared_from_this(), state] {
        if (self->stateHandler_) self->stateHandler_(state);
    });
}

void AsioTCPListener::start() {
    asio::dispatch(context_, [self = shared_from_this()] {
        if (self->started_ || self->over_) return;
        self->started_ = true;
        if (const auto error = self->open()) {
            std::error_code ignored;
            self->acceptor_.close(ignored);
            self->over_ = true;
            return self->report(State::failed(error.message()));
        }
        // For a network listener the requested port was 0, so the real one must be read back from
        // the socket.
        std::error_code error;
        const auto port = self->acceptor_.local_endpoint(error).port();
        self->report(State::ready(port));
        self->acceptNext();
    });
}

void AsioTCPListener::acceptNext() {
    acceptor_.async_accept(
        [self = shared_from_this()](const std::error_code& error, asio::ip::tcp::socket socket) {
            // Closing the acceptor completes the pending accept with an error; this check keeps a
            // cancel from being reported as a failure too.
            if (self->over_) return;
            if (error) {
                std::error_code ignored;
                self->acceptor_.close(ignored);
                self->over_ = true;
                return self->report(State::failed(error.message()));
            }
            if (self->connectionHandler_)
                self->connectionHandler_(
                    std::make_shared<AsioTCPConnection>(std::move(socket), self->parameters_));
            // If the handler cancelled the listener, this accept fails on the closed acceptor and
            // the over_ check ends the loop.
            self->acceptNext();
        });
}

// Works before start as well: cancelled is reported and a later start does nothing.
void AsioTCPListener::cancel() {
    asio::dispatch(context_, [self = shared_from_this()] {
        if (self->over_) return;
        self->over_ = true;
        std::error_code ignored;
        self->acceptor_.close(ignored);
        self->report(State::cancelled());
    });
}

} // namespace kr
