#pragma once

#include "Input/BindingSource.h"
#include "Platform/Queues/Observable.h"
#include "Platform/Queues/Subscription.h"

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kr {

// Where the input-mapping window meets the input paths. Events of the watched
// source (`monitoredSource`) fire no action and are kept as its last event; an
// armed capture (`captureSource`) keeps that source's latest capturable event
// as `pendingCapture`. The key monitor, the game-pad reader and the MIDI and
// OSC controllers push every event. Main thread only.
class InputMonitor {
public:
    using Timestamp = std::chrono::system_clock::time_point;

    struct KeyboardEvent {
        std::vector<std::string> chord; // held modifiers plus the key, normalised
        bool pressed = false;
        Timestamp timestamp{};
        bool operator==(const KeyboardEvent&) const = default;
    };
    struct JoystickEvent {
        std::string pad; // "pad3"
        bool pressed = false;
        Timestamp timestamp{};
        bool operator==(const JoystickEvent&) const = default;
    };
    struct MIDIEvent {
        std::string source; // the MIDI source's name
        std::string kind;   // "note", "cc" or "pitchBend"
        int channel = 0;    // from 0
        int number = 0;
        int value = 0; // a pitch bend's 14-bit value
        Timestamp timestamp{};
        bool operator==(const MIDIEvent&) const = default;

        // "CC7 ch1 = 127", "Note 60 ch1 v100", "Note 60 ch1 off", "PitchBend ch1 = 8192".
        std::string pretty() const;
    };
    struct OSCEvent {
        std::string address;
        std::string argsPretty;
        Timestamp timestamp{};
        bool operator==(const OSCEvent&) const = default;
    };
    using CapturedEvent = std::variant<KeyboardEvent, JoystickEvent, MIDIEvent, OSCEvent>;

    InputMonitor();
    InputMonitor(const InputMonitor&) = delete;
    InputMonitor& operator=(const InputMonitor&) = delete;

    // Leaving a source clears its last event.
    Observable<std::optional<BindingSource>> monitoredSource;
    Observable<std::optional<BindingSource>> captureSource;
    Observable<std::optional<CapturedEvent>> pendingCapture;
    Observable<std::optional<KeyboardEvent>> lastKeyboard;
    Observable<std::optional<JoystickEvent>> lastJoystick;
    Observable<std::optional<MIDIEvent>> lastMIDI;
    Observable<std::optional<OSCEvent>> lastOSC;

    // True when the event's source is watched: the caller then fires nothing.
    // Pushes never clear the capture; the window does once it has used it.
    bool pushKeyboard(const KeyboardEvent& event);
    bool pushJoystick(const JoystickEvent& event);
    bool pushMIDI(const MIDIEvent& event);
    bool pushOSC(const OSCEvent& event);

private:
    template <class Event>
    bool push(BindingSource source, Observable<std::optional<Event>>& last, const Event& event,
              bool capturable);
    void clearLastEvent(BindingSource source);

    std::optional<BindingSource> watched_;
    Subscription leaving_;
};

} // namespace kr
