#pragma once

#include "Platform/MIDI/MidiSystem.h"

#include <memory>
#include <mutex>
#include <string>

namespace kr {

class JackMidiClient;

// MIDI through a JACK server: every MIDI port of other clients is an
// endpoint, named "client:port". The lists come from the open client, so they
// are empty while none is open and after the server went away. A call to the
// server that does not return in time takes the client as a lost server does;
// after either, a fresh one with the same ports opens once a server of that
// name answers again.
class JackMidiSystem final : public MidiSystem {
public:
    struct Options {
        std::string serverName; // empty: JACK's default server
    };

    // Null when no server answers.
    static std::unique_ptr<JackMidiSystem> connect(Options options);

    std::expected<std::unique_ptr<MidiClient>, MidiStatus>
    createClient(const std::string& name, NotifyHandler notify) override;
    std::vector<MidiEndpoint> sources() const override;
    std::vector<MidiEndpoint> destinations() const override;

private:
    friend class JackMidiClient;

    explicit JackMidiSystem(Options options) : options_(std::move(options)) {}

    Options options_;
    mutable std::mutex clientsMutex_;
    std::vector<JackMidiClient*> clients_;
};

} // namespace kr
