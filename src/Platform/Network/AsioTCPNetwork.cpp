/*
 * Builds listeners and connections on the serial queue's Asio context, so their work runs on that
 * queue. Each is returned idle, to be started by the caller. The queue is held by reference and
 * must outlive this object.
 */
#include "Platform/Network/AsioTCPNetwork.h"

#include "Platform/Network/AsioTCPConnection.h"
#include "Platform/Network/AsioTCPListener.h"

namespace kr {

AsioTCPNetwork::AsioTCPNetwork(SerialQueue& queue, Bonjour* bonjour)
    : queue_(queue), bonjour_(bonjour) {
}

std::shared_ptr<TCPListener> AsioTCPNetwork::loopbackListener(uint16_t port,
                                                              const TCPParameters& parameters) {
    return std::make_shared<AsioTCPListener>(queue_.context(), port, parameters);
}

// std::nullopt selects the listener's branch for all addresses, where the system picks the port.
std::shared_ptr<TCPListener> AsioTCPNetwork::networkListener(const TCPParameters& parameters) {
    return std::make_shared<AsioTCPListener>(queue_.context(), std::nullopt, parameters);
}

std::shared_ptr<TCPConnection> AsioTCPNetwork::connection(const NetworkEndpoint& endpoint,
                                                          const TCPParameters& parameters) {
    return std::make_shared<AsioTCPConnection>(queue_.context(), endpoint, parameters, bonjour_);
}

} // namespace kr
