/*
 * Opens one or two UDP sockets and keeps one read pending on each, passing the datagrams to the
 * reader. open starts the reads, and each handler deals with its datagram and then starts the
 * next, until close cancels them or shut silences them. The handlers share sockets_ and closing_
 * with the calls from outside without a lock, which holds only while all of them run on the one
 * queue.
 */
#include "OSC/OSCListener.h"

#include "Input/InputLog.h"

#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>

namespace kr {

namespace {

// UDP's length field has 16 bits, so this buffer cuts no datagram short.
constexpr size_t kMaxDatagram = 65535;

} // namespace

// A pending read writes into sender and datagram, so a Socket must keep its address: each lives on
// the heap, and sockets_ may grow.
struct OSCListener::Socket {
    asio::ip::udp::socket socket;
    asio::ip::udp::endpoint sender;
    std::vector<uint8_t> datagram = std::vector<uint8_t>(kMaxDatagram);
};

OSCListener::OSCListener(asio::io_context& context, uint16_t port, bool onNetwork, Deliver deliver,
                         OSCReader::Refuse refuse)
    : context_(context), port_(port), onNetwork_(onNetwork),
      reader_(std::move(deliver), std::move(refuse)) {
}

OSCListener::~OSCListener() = default;

// On the network: one dual-stack socket where IPv6 exists, else IPv4 alone.
// Otherwise 127.0.0.1, and ::1 too where the machine has it.
std::optional<std::string> OSCListener::open() {
    using asio::ip::udp;
    const auto open = [this](const udp::endpoint& at, bool dualStack) -> asio::error_code {
        asio::error_code code;
        udp::socket socket(context_);
        socket.open(at.protocol(), code);
        // Must come before bind. With false, IPv4 senders reach the IPv6 socket too.
        if (!code && dualStack) socket.set_option(asio::ip::v6_only(false), code);
        if (!code) socket.bind(at, code);
        // Kept only once each step has worked; otherwise the local socket closes itself on return.
        if (!code) sockets_.push_back(std::make_unique<Socket>(std::move(socket)));
        return code;
    };
    asio::error_code code;
    if (onNetwork_) {
        if (open({udp::v6(), port_}, true)) code = open({udp::v4(), port_}, false);
    } else {
        code = open({asio::ip::address_v4::loopback(), port_}, false);
        if (!code) open({asio::ip::address_v6::loopback(), port_}, false);
    }
    if (code) return code.message();
    for (const auto& socket : sockets_)
        receive(*socket);
    return std::nullopt;
}

void OSCListener::close() {
    // The closed sockets stay in sockets_, since their cancelled handlers run later and still
    // refer to them.
    for (const auto& socket : sockets_)
        socket->socket.close();
}

void OSCListener::shut() {
    closing_ = true;
    close();
}

void OSCListener::receive(Socket& socket) {
    socket.socket.async_receive_from(asio::buffer(socket.datagram), socket.sender,
                                     [this, &socket](const asio::error_code& error, size_t size) {
                                         if (closing_) return;
                                         if (error == asio::error::operation_aborted) {
                                             // One line for the listener, however many sockets it
                                             // has.
                                             if (&socket == sockets_.front().get())
                                                 printInputLine("OSC: listener cancelled");
                                         } else if (error) {
                                             printInputLine("OSC: listener failed: " +
                                                            error.message());
                                         } else {
                                             // Handled before the next read starts, because that
                                             // read fills the same buffer.
                                             handleDatagram(socket, size);
                                             receive(socket);
                                         }
                                     });
}

void OSCListener::handleDatagram(Socket& socket, size_t size) {
    // An empty datagram still counts its sender.
    senders_.heard(socket.sender);
    if (size == 0) return;
    reader_.handlePacket({socket.datagram.data(), size});
}

} // namespace kr
