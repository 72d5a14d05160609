#pragma once

#include "Platform/MIDI/MidiSystem.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class RtMidiIn;

namespace kr {

// The name users see of an ALSA sequencer port as RtMidi gives it: the
// trailing " client:port" numbers are dropped.
std::string alsaPortDisplayName(std::string_view portName);

// MIDI through the ALSA sequencer, by RtMidi. Ports are polled once a second
// for changes; each connected source has an RtMidi input of its own.
class RtMidiSystem final : public MidiSystem {
public:
    // Null when no sequencer answers. A machine without the sequencer device
    // is told apart before ALSA is asked, which would print errors of its own.
    static std::unique_ptr<RtMidiSystem> connect();
    static bool sequencerPresent();
    ~RtMidiSystem() override;

    std::expected<std::unique_ptr<MidiClient>, MidiStatus>
    createClient(const std::string& name, NotifyHandler notify) override;
    std::vector<MidiEndpoint> sources() const override;
    std::vector<MidiEndpoint> destinations() const override;

    struct Ports; // the endpoints and the clients to notify

private:
    explicit RtMidiSystem(std::shared_ptr<Ports> ports);
    void poll();

    std::shared_ptr<Ports> ports_;
    std::atomic<bool> stopping_{false};
    std::thread poller_;
};

} // namespace kr
