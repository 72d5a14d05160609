#pragma once

#include "Platform/Network/TCPListener.h"
#include "Platform/Network/TCPNetwork.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <optional>

namespace kr {

// A TCP listener on an Asio context (a SerialQueue's): on 127.0.0.1 and a
// given port, or on every address and a port the system chooses. Once started
// it listens until cancel(), whoever still holds it.
class AsioTCPListener final : public TCPListener,
                              public std::enable_shared_from_this<AsioTCPListener> {
public:
    // loopbackPort none: the network listener.
    AsioTCPListener(asio::io_context& context, std::optional<uint16_t> loopbackPort,
                    TCPParameters parameters);

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewConnectionHandler(ConnectionHandler handler) override {
        connectionHandler_ = std::move(handler);
    }
    void start() override;
    void cancel() override;

private:
    std::error_code open();
    void report(State state);
    void acceptNext();

    asio::io_context& context_;
    asio::ip::tcp::acceptor acceptor_;
    std::optional<uint16_t> loopbackPort_;
    TCPParameters parameters_;
    StateHandler stateHandler_;
    ConnectionHandler connectionHandler_;
    bool started_ = false;
    bool over_ = false;
};

} // namespace kr
