/*
 * Keeps a table of made-up MIDI endpoints in memory and joins clients to them. The system and its
 * clients share one state and its mutex. A message played by a source is packed once and put in
 * the ring of each client connected to it, while one sent to a destination is stored there for
 * later reading. Endpoint and port references are drawn from the same counter. Changing the
 * endpoints calls the clients' handlers with the mutex still held.
 */
#include "Platform/MIDI/VirtualMidiSystem.h"

#include "Platform/MIDI/MidiReceiver.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace kr {

class VirtualMidiClient;

struct VirtualMidiSystem::State {
    struct Endpoint {
        MidiObjectRef ref;
        std::optional<std::string> name;
        bool isSource;
        // Filled by send(), so it stays empty for a source.
        std::vector<std::vector<uint8_t>> received;
    };

    // Recursive because notification handlers run while it is held and may call back on the same
    // thread, for example into sources() or connectSource().
    mutable std::recursive_mutex mutex;
    std::vector<Endpoint> endpoints;
    std::vector<VirtualMidiClient*> clients;
    MidiObjectRef nextRef = 1;
    MidiStatus refusal = kMidiNoError;

    // Both number and kind must match: with source 1 and destination 2, find(1, false) gives null,
    // so nothing can be sent to a source. The pointer leads into the vector and is good only until
    // the endpoints change.
    Endpoint* find(MidiObjectRef ref, bool isSource) {
        auto it = std::ranges::find_if(
            endpoints, [&](const Endpoint& e) { return e.ref == ref && e.isSource == isSource; });
        return it == endpoints.end() ? nullptr : &*it;
    }
    std::vector<MidiEndpoint> list(bool isSource) const {
        std::lock_guard lock(mutex);
        std::vector<MidiEndpoint> found;
        for (const Endpoint& e : endpoints)
            if (e.isSource == isSource) found.push_back({e.ref, e.name});
        return found;
    }
    void notifyAll();
};

class VirtualMidiClient final : public MidiClient {
public:
    VirtualMidiClient(std::shared_ptr<VirtualMidiSystem::State> state,
                      MidiSystem::NotifyHandler notify)
        : state_(std::move(state)), notify_(std::move(notify)) {
        std::lock_guard lock(state_->mutex);
        state_->clients.push_back(this);
    }

    ~VirtualMidiClient() override {
        std::lock_guard lock(state_->mutex);
        std::erase(state_->clients, this);
        // The map holds plain pointers to the receiver's rings. They are not removed one by one
        // here, as the whole receiver goes next.
        connections_.clear();
        receiver_.reset();
    }

    MidiStatus createInputPort(const std::string&, ReceiveHandler handler) override {
        std::lock_guard lock(state_->mutex);
        if (receiver_) return kMidiInvalidPort;
        receiver_ = std::make_unique<MidiReceiver>(std::move(handler));
        inputPort_ = state_->nextRef++;
        return kMidiNoError;
    }

    MidiStatus createOutputPort(const std::string&) override {
        std::lock_guard lock(state_->mutex);
        if (outputPort_ != 0) return kMidiInvalidPort;
        outputPort_ = state_->nextRef++;
        return kMidiNoError;
    }

    MidiObjectRef inputPort() const override { return inputPort_; }
    MidiObjectRef outputPort() const override { return outputPort_; }

    MidiStatus connectSource(MidiObjectRef source) override {
        std::lock_guard lock(state_->mutex);
        if (!receiver_) return kMidiInvalidPort;
        if (!state_->find(source, true)) return kMidiUnknownEndpoint;
        // Looked up first because addRing() would run before emplace() found the key taken,
        // leaving a ring that no connection holds.
        if (!connections_.contains(source)) connections_.emplace(source, &receiver_->addRing());
        return kMidiNoError;
    }

    MidiStatus disconnectSource(MidiObjectRef source) override {
        std::lock_guard lock(state_->mutex);
        const auto it = connections_.find(source);
        if (it == connections_.end()) return kMidiUnknownEndpoint;
        // An entry exists only if connectSource() found a receiver, so receiver_ needs no check
        // here.
        receiver_->removeRing(*it->second);
        connections_.erase(it);
        return kMidiNoError;
    }

    MidiStatus send(MidiObjectRef destination, std::span<const uint8_t> message) override {
        std::lock_guard lock(state_->mutex);
        if (outputPort_ == 0) return kMidiInvalidPort;
        auto* endpoint = state_->find(destination, false);
        if (!endpoint) return kMidiUnknownEndpoint;
        endpoint->received.emplace_back(message.begin(), message.end());
        return kMidiNoError;
    }

    // Under the state's mutex.
    void play(MidiObjectRef source, const MidiEventPacket& packet) {
        const auto it = connections_.find(source);
        if (it != connections_.end()) receiver_->deliver(*it->second, packet);
    }
    void forget(MidiObjectRef source) {
        // remove() calls this on every client, so unlike in disconnectSource() a missing
        // connection is normal and gives no error.
        const auto it = connections_.find(source);
        if (it == connections_.end()) return;
        receiver_->removeRing(*it->second);
        connections_.erase(it);
    }
    void notify() const {
        if (notify_) notify_(MidiSystem::kSetupChanged);
    }

private:
    std::shared_ptr<VirtualMidiSystem::State> state_;
    MidiSystem::NotifyHandler notify_;
    std::unique_ptr<MidiReceiver> receiver_;
    std::map<MidiObjectRef, MidiPacketRing*> connections_;
    MidiObjectRef inputPort_ = 0;
    MidiObjectRef outputPort_ = 0;
};

void VirtualMidiSystem::State::notifyAll() {
    for (VirtualMidiClient* client : clients)
        client->notify();
}

VirtualMidiSystem::VirtualMidiSystem() : state_(std::make_shared<State>()) {
}

VirtualMidiSystem::~VirtualMidiSystem() = default;

std::expected<std::unique_ptr<MidiClient>, MidiStatus>
VirtualMidiSystem::createClient(const std::string&, NotifyHandler notify) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->refusal != kMidiNoError) return std::unexpected(state_->refusal);
    }
    return std::make_unique<VirtualMidiClient>(state_, std::move(notify));
}

std::vector<MidiEndpoint> VirtualMidiSystem::sources() const {
    return state_->list(true);
}

std::vector<MidiEndpoint> VirtualMidiSystem::destinations() const {
    return state_->list(false);
}

MidiObjectRef VirtualMidiSystem::addSource(std::optional<std::string> name) {
    std::lock_guard lock(state_->mutex);
    const MidiObjectRef ref = state_->nextRef++;
    state_->endpoints.push_back({ref, std::move(name), true, {}});
    // The endpoint is in the list by now, so a handler that asks for the sources sees it. The
    // caller gets the reference only after the handlers have run.
    state_->notifyAll();
    return ref;
}

MidiObjectRef VirtualMidiSystem::addDestination(std::optional<std::string> name) {
    std::lock_guard lock(state_->mutex);
    const MidiObjectRef ref = state_->nextRef++;
    state_->endpoints.push_back({ref, std::move(name), false, {}});
    state_->notifyAll();
    return ref;
}

void VirtualMidiSystem::remove(MidiObjectRef endpoint) {
    std::lock_guard lock(state_->mutex);
    // Endpoint first, connections next, notification last: the handlers then find neither the
    // endpoint nor a connection to it. An unknown reference removes nothing but still notifies.
    std::erase_if(state_->endpoints, [&](const State::Endpoint& e) { return e.ref == endpoint; });
    for (VirtualMidiClient* client : state_->clients)
        client->forget(endpoint);
    state_->notifyAll();
}

bool VirtualMidiSystem::play(MidiObjectRef source, std::span<const uint8_t> message) {
    MidiEventPacket packet;
    if (!packMidi1Message(message, packet)) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->find(source, true)) return false;
    for (VirtualMidiClient* client : state_->clients)
        client->play(source, packet);
    // True means that the message was whole and the source exists, even when no client is
    // connected to it.
    return true;
}

std::vector<std::vector<uint8_t>> VirtualMidiSystem::received(MidiObjectRef destination) const {
    std::lock_guard lock(state_->mutex);
    const auto* endpoint = state_->find(destination, false);
    // A copy, so later sends do not alter it. An unknown destination gives the same empty list as
    // one that has received nothing.
    return endpoint ? endpoint->received : std::vector<std::vector<uint8_t>>{};
}

void VirtualMidiSystem::clearReceived(MidiObjectRef destination) {
    std::lock_guard lock(state_->mutex);
    if (auto* endpoint = state_->find(destination, false)) endpoint->received.clear();
}

void VirtualMidiSystem::refuseClients(MidiStatus status) {
    std::lock_guard lock(state_->mutex);
    state_->refusal = status;
}

} // namespace kr
