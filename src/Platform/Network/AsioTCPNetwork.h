#pragma once

#include "Platform/Network/Bonjour.h"
#include "Platform/Network/TCPNetwork.h"
#include "Platform/Queues/SerialQueue.h"

namespace kr {

// Listeners and connections whose callbacks run on one serial queue.
class AsioTCPNetwork final : public TCPNetwork {
public:
    // `bonjour` resolves service endpoints; without it they fail.
    explicit AsioTCPNetwork(SerialQueue& queue, Bonjour* bonjour = nullptr);

    std::shared_ptr<TCPListener> loopbackListener(uint16_t port,
                                                  const TCPParameters& parameters) override;
    std::shared_ptr<TCPListener> networkListener(const TCPParameters& parameters) override;
    std::shared_ptr<TCPConnection> connection(const NetworkEndpoint& endpoint,
                                              const TCPParameters& parameters) override;

private:
    SerialQueue& queue_;
    Bonjour* bonjour_;
};

} // namespace kr
