#pragma once

#include "Platform/MIDI/MidiEventList.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kr {

using MidiObjectRef = uint32_t; // 0: none
using MidiStatus = int32_t;

inline constexpr MidiStatus kMidiNoError = 0;
inline constexpr MidiStatus kMidiInvalidClient = -10830;
inline constexpr MidiStatus kMidiInvalidPort = -10831;
inline constexpr MidiStatus kMidiUnknownEndpoint = -10834;
inline constexpr MidiStatus kMidiMessageSendError = -10838;
inline constexpr MidiStatus kMidiServerUnavailable = -10839;

// A source or destination: its reference stays the same while the endpoint
// lives and is never given to another one. Endpoints without a readable name
// have none.
struct MidiEndpoint {
    MidiObjectRef ref = 0;
    std::optional<std::string> name;

    bool operator==(const MidiEndpoint&) const = default;
};

// One client of the MIDI system with at most one input and one output port.
// Destroying it closes the ports and joins its threads.
class MidiClient {
public:
    // Runs on the client's receive thread, never a real-time one.
    using ReceiveHandler = std::function<void(const MidiEventList&)>;

    virtual ~MidiClient() = default;

    virtual MidiStatus createInputPort(const std::string& name, ReceiveHandler handler) = 0;
    virtual MidiStatus createOutputPort(const std::string& name) = 0;
    // The ports' references; 0 until created.
    virtual MidiObjectRef inputPort() const = 0;
    virtual MidiObjectRef outputPort() const = 0;

    // Connecting a connected source again changes nothing. A source that goes
    // away drops its connection.
    virtual MidiStatus connectSource(MidiObjectRef source) = 0;
    virtual MidiStatus disconnectSource(MidiObjectRef source) = 0;
    // One whole message (SysEx included) from the output port; a destination
    // that is gone sends nothing and gives an error.
    virtual MidiStatus send(MidiObjectRef destination, std::span<const uint8_t> message) = 0;
};

// The MIDI sources and destinations of the machine and clients that talk to
// them. Backends: JACK MIDI, the ALSA sequencer and a virtual one for tests.
// The lists never hold our own ports and may be read from any thread.
class MidiSystem {
public:
    // The notification id of a change of the sources or destinations.
    static constexpr int32_t kSetupChanged = 1;
    // Runs on a thread of the system, never the main one.
    using NotifyHandler = std::function<void(int32_t messageId)>;

    virtual ~MidiSystem() = default;

    // The process's system: the installed one, else the backend chosen at
    // first use (JACK, ALSA, else virtual). It lives as long as the process.
    static MidiSystem& system();
    // Replaces the chosen backend (tests); nullptr goes back to it.
    static void install(MidiSystem* system);

    virtual std::expected<std::unique_ptr<MidiClient>, MidiStatus>
    createClient(const std::string& name, NotifyHandler notify) = 0;
    // In the system's order.
    virtual std::vector<MidiEndpoint> sources() const = 0;
    virtual std::vector<MidiEndpoint> destinations() const = 0;
};

} // namespace kr
