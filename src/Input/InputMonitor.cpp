/*
 * Records input events for the mapping window and tells callers whether to hold back their
 * actions. The four push functions share one template that sets the source's last event and,
 * separately, the pending capture, so a source can be captured without being watched. A
 * subscription to the watched source clears old events when it changes.
 */
#include "Input/InputMonitor.h"

namespace kr {

InputMonitor::InputMonitor() {
    // Subscribed first, so the window's own observers already see the cleared event.
    leaving_ = monitoredSource.subscribe([this](const std::optional<BindingSource>& source) {
        // The callback receives only the new source, so watched_ remembers the one being left.
        if (watched_) clearLastEvent(*watched_);
        watched_ = source;
    });
}

std::string InputMonitor::MIDIEvent::pretty() const {
    // Channels are stored from 0 and shown from 1; widening first keeps the largest int from
    // overflowing.
    const std::string ch = "ch" + std::to_string(static_cast<int64_t>(channel) + 1);
    if (kind == "cc")
        return "CC" + std::to_string(number) + " " + ch + " = " + std::to_string(value);
    if (kind == "note") {
        // A note with value 0 is a release, shown as "Note 60 ch1 off".
        const std::string velocity = value >= 1 ? " v" + std::to_string(value) : " off";
        return "Note " + std::to_string(number) + " " + ch + velocity;
    }
    if (kind == "pitchBend") return "PitchBend " + ch + " = " + std::to_string(value);
    return kind + " " + ch + " #" + std::to_string(number) + " = " + std::to_string(value);
}

template <class Event>
bool InputMonitor::push(BindingSource source, Observable<std::optional<Event>>& last,
                        const Event& event, bool capturable) {
    const bool monitored = monitoredSource.get() == source;
    if (monitored) last = event;
    if (capturable && captureSource.get() == source) pendingCapture = CapturedEvent(event);
    return monitored;
}

bool InputMonitor::pushKeyboard(const KeyboardEvent& event) {
    // Only presses can be captured, so letting go does not replace the captured chord with a
    // release.
    return push(BindingSource::keyboard, lastKeyboard, event, event.pressed);
}

bool InputMonitor::pushJoystick(const JoystickEvent& event) {
    return push(BindingSource::joystick, lastJoystick, event, event.pressed);
}

bool InputMonitor::pushMIDI(const MIDIEvent& event) {
    // A note's release is not capturable, but a "cc" of value 0 is, as it is an ordinary
    // controller position.
    const bool capturable = event.kind == "cc" || event.kind == "pitchBend" ||
                            (event.kind == "note" && event.value > 0);
    return push(BindingSource::midi, lastMIDI, event, capturable);
}

bool InputMonitor::pushOSC(const OSCEvent& event) {
    return push(BindingSource::osc, lastOSC, event, true);
}

void InputMonitor::clearLastEvent(BindingSource source) {
    switch (source) {
    case BindingSource::keyboard:
        return lastKeyboard.set(std::nullopt);
    case BindingSource::joystick:
        return lastJoystick.set(std::nullopt);
    case BindingSource::midi:
        return lastMIDI.set(std::nullopt);
    case BindingSource::osc:
        return lastOSC.set(std::nullopt);
    }
}

} // namespace kr
