#pragma once

#include "Platform/MIDI/MidiSystem.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// MIDI endpoints that exist only in the process, for tests and for machines
// without JACK or ALSA. Adding or removing an endpoint notifies every
// client's setup handler on the calling thread. The receive path is the real
// one: a ring per connection and a receive thread per client.
class VirtualMidiSystem final : public MidiSystem {
public:
    VirtualMidiSystem();
    ~VirtualMidiSystem() override;

    std::expected<std::unique_ptr<MidiClient>, MidiStatus>
    createClient(const std::string& name, NotifyHandler notify) override;
    std::vector<MidiEndpoint> sources() const override;
    std::vector<MidiEndpoint> destinations() const override;

    MidiObjectRef addSource(std::optional<std::string> name);
    MidiObjectRef addDestination(std::optional<std::string> name);
    // A source or destination goes; its connections with it.
    void remove(MidiObjectRef endpoint);
    // The source plays one message to every input port connected to it;
    // false when the bytes are not one whole message or no such source exists.
    bool play(MidiObjectRef source, std::span<const uint8_t> message);
    // The messages a destination received, in order.
    std::vector<std::vector<uint8_t>> received(MidiObjectRef destination) const;
    void clearReceived(MidiObjectRef destination);
    // Clients created from now on fail with that status (0: they open again).
    void refuseClients(MidiStatus status);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace kr
