#pragma once

#include "Audio/LanSender.h"
#include "KorvalinStream/VXStreamSender.h"

#include <cstdint>
#include <memory>

namespace kr {

class Bonjour;
class LocalNetworkDestination;
class SerialQueue;
class TCPNetwork;

// The broadcast's stream sender as the engine sees it. It owns the whole
// station: the serial queue "kr.stream.sender", Bonjour and the TCP network on
// that queue, and the one nearby local network destination on the app's own
// loopback port. Whoever lets go of it last, the switch or the engine, tears
// the station down.
class LANBroadcastSender final : public LanSender {
public:
    // Opens nothing until the sender starts.
    LANBroadcastSender(VXStreamSender::Config config, int64_t maxFrames, double engineRate);
    ~LANBroadcastSender() override;
    LANBroadcastSender(const LANBroadcastSender&) = delete;
    LANBroadcastSender& operator=(const LANBroadcastSender&) = delete;

    VXStreamSender& sender() { return *sender_; }
    const VXStreamSender& sender() const { return *sender_; }

    void push(const float* left, const float* right, int64_t frames, uint64_t hostTime,
              double sampleRate) override;
    void pause() override;
    void resume() override;
    LanSenderStatus status() const override;

private:
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<Bonjour> bonjour_;
    std::shared_ptr<TCPNetwork> network_;
    std::shared_ptr<LocalNetworkDestination> destination_;
    std::unique_ptr<VXStreamSender> sender_;
};

} // namespace kr
