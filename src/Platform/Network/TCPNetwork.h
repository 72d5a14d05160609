#pragma once

#include "Platform/Network/NetworkEndpoint.h"
#include "Platform/Network/TCPConnection.h"
#include "Platform/Network/TCPListener.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace kr {

struct TCPParameters {
    // Peer-to-peer links are a feature of other platforms: accepted and ignored.
    bool includePeerToPeer = false;
    std::chrono::milliseconds connectTimeout{5000};
};

// Makes the listeners and connections of one queue. The stream classes reach
// the network only through this, so tests give them fakes.
class TCPNetwork {
public:
    virtual ~TCPNetwork() = default;

    // 127.0.0.1 on the given port.
    virtual std::shared_ptr<TCPListener> loopbackListener(uint16_t port,
                                                          const TCPParameters& parameters) = 0;
    // Every address, on a port the system chooses.
    virtual std::shared_ptr<TCPListener> networkListener(const TCPParameters& parameters) = 0;
    virtual std::shared_ptr<TCPConnection> connection(const NetworkEndpoint& endpoint,
                                                      const TCPParameters& parameters) = 0;
};

} // namespace kr
