#pragma once

#include "Platform/Network/Bonjour.h"
#include "Platform/Network/TCPConnection.h"
#include "Platform/Network/TCPNetwork.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace kr {

// A TCP connection on an Asio context (a SerialQueue's). Ready connections get
// no delay, a 5 s drop time and the interactive-voice service class. A pending
// receive keeps it open until it is cancelled or the peer ends it.
class AsioTCPConnection final : public TCPConnection,
                                public std::enable_shared_from_this<AsioTCPConnection> {
public:
    // An accepted connection, ready once started.
    AsioTCPConnection(asio::ip::tcp::socket socket, TCPParameters parameters);
    // An outbound connection; a service endpoint is resolved through `bonjour` first.
    AsioTCPConnection(asio::io_context& context, NetworkEndpoint endpoint, TCPParameters parameters,
                      Bonjour* bonjour);

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void start() override;
    void send(Bytes bytes, SendCompletion completion) override;
    void receive(size_t minimum, size_t maximum, ReceiveCompletion completion) override;
    void cancel() override;
    void forceCancel() override;

    // The socket, for tests that read its options back.
    int nativeHandle() { return socket_.native_handle(); }

private:
    struct PendingReceive {
        size_t minimum;
        size_t maximum;
        ReceiveCompletion completion;
    };

    bool isOver() const;
    void setState(State state);
    void fail(const std::string& error);
    void connect(const std::string& host, uint16_t port);
    void becomeReady();
    void read(PendingReceive request);
    void writeNext();
    void close();

    asio::io_context& context_;
    asio::ip::tcp::socket socket_;
    asio::ip::tcp::resolver resolver_;
    asio::steady_timer connectTimer_;
    std::optional<NetworkEndpoint> endpoint_; // none for accepted connections
    TCPParameters parameters_;
    Bonjour* bonjour_ = nullptr;

    StateHandler stateHandler_;
    State state_ = State::setup();
    std::deque<std::pair<Bytes, SendCompletion>> sends_;
    std::vector<PendingReceive> receives_; // made before the connection was ready
    bool writing_ = false;
    bool closing_ = false;
};

} // namespace kr
