/*
 * Builds a stream sender with a single destination on the local network and passes audio and
 * control calls on to it. One serial queue is shared by the sender, the network and the Bonjour
 * layer, while Avahi's own calls are made through a queued wrapper. Construction goes from the
 * queue up to the sender, and destruction runs the other way. Status comes back translated into
 * this class's own type.
 */
#include "State/LANBroadcastSender.h"

#include "KorvalinStream/LocalNetworkDestination.h"
#include "Platform/Network/AsioTCPNetwork.h"
#include "Platform/Network/AvahiBonjour.h"
#include "Platform/Network/QueuedBonjour.h"
#include "Platform/Queues/SerialQueue.h"

namespace kr {

namespace {

// Without a default label, compilers can warn when a new case is left out; the last return covers
// values outside the enum.
LanSenderStatus::State engineState(VXStreamSender::State::Case state) {
    using Case = VXStreamSender::State::Case;
    using State = LanSenderStatus::State;
    switch (state) {
    case Case::off:
        return State::off;
    case Case::starting:
        return State::starting;
    case Case::live:
        return State::live;
    case Case::paused:
        return State::paused;
    case Case::failed:
        return State::failed;
    }
    return State::off;
}

} // namespace

// Each member is built from earlier ones, so the header must declare them in this order: members
// are initialised in declaration order, whatever the list says.
LANBroadcastSender::LANBroadcastSender(VXStreamSender::Config config, int64_t maxFrames,
                                       double engineRate)
    : queue_(std::make_shared<SerialQueue>("kr.stream.sender")),
      // Avahi's D-Bus calls wait on a queue of their own: the main thread and
      // the engine's start and stop wait on the sender's.
      bonjour_(std::make_shared<QueuedBonjour>(
          [queue = queue_] { return std::make_unique<AvahiBonjour>(*queue); })),
      network_(std::make_shared<AsioTCPNetwork>(*queue_, bonjour_.get())),
      destination_(std::make_shared<LocalNetworkDestination>(LocalNetworkDestination::Reach::nearby,
                                                             std::nullopt, network_, bonjour_)),
      sender_(std::make_unique<VXStreamSender>(std::move(config), maxFrames, engineRate,
                                               VXStreamSender::Destinations{destination_},
                                               queue_)) {
}

LANBroadcastSender::~LANBroadcastSender() {
    // The sender stops its destination on the queue; the network objects go
    // before the queue whose thread serves them.
    sender_.reset();
    destination_.reset();
    // The network was given bonjour_ as a raw pointer, which keeps nothing alive, so it is
    // released first.
    network_.reset();
    bonjour_.reset();
    queue_->stop();
}

void LANBroadcastSender::push(const float* left, const float* right, int64_t frames,
                              uint64_t hostTime, double sampleRate) {
    sender_->push(left, right, frames, hostTime, sampleRate);
}

void LANBroadcastSender::pause() {
    sender_->pause();
}

void LANBroadcastSender::resume() {
    sender_->resume();
}

LanSenderStatus LANBroadcastSender::status() const {
    // One status() call supplies both kind and message, so the two belong to the same moment.
    const auto state = sender_->status().state;
    return {engineState(state.kind), state.message};
}

} // namespace kr
