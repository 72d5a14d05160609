#pragma once

#include "KorvalinStream/LocalNetworkDestination.h"
#include "KorvalinStream/VXStreamSender.h"
#include "Platform/Network/AsioTCPNetwork.h"
#include "Platform/Network/AvahiBonjour.h"
#include "Platform/Queues/SerialQueue.h"
#include "support/Eventually.h"
#include "support/StreamPeer.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace kr::test {

// A sender of "korvalin-mac" with a local network destination in the test's
// process, on real sockets: its own serial queue, Asio listeners on a loopback
// port the system picks as it binds (a port picked beforehand can be taken by
// another process meanwhile) and, with reach nearby, Bonjour on Avahi.
// Header-only: the tests that use it link the stream module.
class InProcessSender {
public:
    using Reach = LocalNetworkDestination::Reach;
    using Clock = std::chrono::steady_clock;

    explicit InProcessSender(Reach reach = Reach::thisDevice, std::string station = "Studio")
        : queue(std::make_shared<SerialQueue>("kr.stream.sender")),
          bonjour(reach == Reach::nearby ? std::make_shared<AvahiBonjour>(*queue) : nullptr),
          network(std::make_shared<AsioTCPNetwork>(*queue, bonjour.get())),
          destination(std::make_shared<LocalNetworkDestination>(reach, 0, network, bonjour)),
          sender(std::make_unique<VXStreamSender>(
              VXStreamSender::Config::make("korvalin-mac", "Korvalin", VXStream::Kind::output,
                                           VXStream::TimeRef::output, std::move(station),
                                           "5e1d0c3a"),
              512, 48000, VXStreamSender::Destinations{destination}, queue)) {}
    ~InProcessSender() {
        sender.reset();
        destination.reset();
        bonjour.reset();
        queue->stop();
    }
    InProcessSender(const InProcessSender&) = delete;
    InProcessSender& operator=(const InProcessSender&) = delete;

    VXStreamDestinationStatus status() {
        return queue->sync([this] { return destination->status(); });
    }
    // The status once `done` holds for it, or when `limit` passes.
    template <class Done>
    VXStreamDestinationStatus waitFor(Done done, Clock::duration limit = kHangLimit) {
        auto current = status();
        for (auto deadline = Clock::now() + limit; !done(current) && Clock::now() < deadline;
             current = status())
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // paces the checks only
        return current;
    }
    // The loopback listener's port, once it listens; the sender must be started.
    uint16_t port() {
        return waitFor([](const auto& s) { return s.loopbackPort.has_value(); })
            .loopbackPort.value_or(0);
    }
    // A frame straight to the destination, on its queue.
    void send(const std::vector<uint8_t>& frame, bool isAudio) {
        queue->sync([&] { destination->send(frame, isAudio); });
    }

    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<Bonjour> bonjour;
    std::shared_ptr<AsioTCPNetwork> network;
    std::shared_ptr<LocalNetworkDestination> destination;
    std::unique_ptr<VXStreamSender> sender;
};

} // namespace kr::test
