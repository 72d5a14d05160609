#pragma once

#include "OSC/OSCReader.h"

#include <ostream>
#include <string>
#include <vector>

namespace kr::test {

// One dispatched message, as the reader's tests compare them.
struct OSCReceived {
    std::string address;
    std::vector<OSCValue> args;
    bool operator==(const OSCReceived&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const OSCReceived& message) {
    out << message.address;
    for (const auto& arg : message.args) {
        std::visit([&out](const auto& value) { out << ' ' << value; }, arg);
    }
    return out;
}

// Every message that one datagram dispatches, in order.
inline std::vector<OSCReceived> readPacket(OSCReader::Bytes datagram) {
    std::vector<OSCReceived> received;
    OSCReader reader([&received](std::string address, std::vector<OSCValue> args) {
        received.push_back({std::move(address), std::move(args)});
    });
    reader.handlePacket(datagram);
    return received;
}

} // namespace kr::test
