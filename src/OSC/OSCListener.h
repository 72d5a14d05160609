#pragma once

#include "OSC/OSCReader.h"
#include "OSC/OSCSenderTable.h"

#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// The UDP listener of OSC control: its sockets, and the senders heard. It
// belongs to the queue whose context it is given: every call but its
// construction and destruction runs there, and it is destroyed only once
// the queue has stopped.
class OSCListener {
public:
    // Each message of a datagram read, on the queue.
    using Deliver = OSCReader::Dispatch;

    // Without `onNetwork` only this computer can reach the listener.
    // `refuse` hears of each message too large to read, on the queue.
    OSCListener(asio::io_context& context, uint16_t port, bool onNetwork, Deliver deliver,
                OSCReader::Refuse refuse = {});
    ~OSCListener();
    OSCListener(const OSCListener&) = delete;
    OSCListener& operator=(const OSCListener&) = delete;

    // Opens the sockets and starts reading: the error's text when it cannot.
    std::optional<std::string> open();
    // Closes the sockets: the pending reads end with "OSC: listener cancelled".
    void close();
    // Closes the sockets for good, without a word: no read handler acts again.
    void shut();

    // The senders heard since the last forgetSenders, at most OSCSenderTable::kCapacity.
    size_t senderCount() const { return senders_.size(); }
    void forgetSenders() { senders_.clear(); }

private:
    struct Socket;

    void receive(Socket& socket);
    void handleDatagram(Socket& socket, size_t size);

    asio::io_context& context_;
    uint16_t port_;
    bool onNetwork_;
    // Reads each datagram whole; made once, as its dispatch never changes.
    const OSCReader reader_;

    // The read handlers hold `this`, not an owner; once shut they do nothing.
    bool closing_ = false;
    std::vector<std::unique_ptr<Socket>> sockets_;
    OSCSenderTable senders_;
};

} // namespace kr
