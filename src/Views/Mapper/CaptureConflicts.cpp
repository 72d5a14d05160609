/*
 * Picks out of a binding list those that answer to a caught input but belong to another action.
 * The four source functions each hand matching() a rule of their own; it adds the tests they share
 * and returns copies, so a result does not depend on the list afterwards. names() turns such a
 * result into text, while display() only formats a MIDI message.
 */
#include "Views/Mapper/CaptureConflicts.h"

#include "Input/ActionRegistry.h"

#include <functional>

namespace kr::CaptureConflicts {

namespace {

// The target's own bindings are left out, so catching the same input again for one action reports
// no conflict.
std::vector<InputBinding> matching(const std::vector<InputBinding>& bindings, BindingSource source,
                                   const std::string& targetActionId,
                                   const std::function<bool(const InputBinding&)>& rule) {
    std::vector<InputBinding> out;
    for (const InputBinding& binding : bindings)
        if (binding.source == source && binding.actionId != targetActionId && rule(binding))
            out.push_back(binding);
    return out;
}

// Testing 255 meets every binding, even one without a channel. Otherwise the bound channel must be
// equal or 255 itself: 3 meets 3 and 255, but not 4 or none.
bool channelConflicts(const std::optional<int64_t>& bound, int64_t tested) {
    if (tested == kAnyChannel) return true;
    return bound && (*bound == tested || *bound == kAnyChannel);
}

} // namespace

std::vector<InputBinding> keyboard(const std::vector<InputBinding>& bindings,
                                   const std::vector<std::string>& chord,
                                   const std::string& targetActionId) {
    return matching(bindings, BindingSource::keyboard, targetActionId, [&](const auto& binding) {
        // The keys must agree in number and order; a binding without a chord does not match, even
        // against an empty one.
        return binding.chord == chord && binding.context == "global";
    });
}

std::vector<InputBinding> joystick(const std::vector<InputBinding>& bindings,
                                   const std::string& pad, const std::string& targetActionId) {
    return matching(bindings, BindingSource::joystick, targetActionId, [&](const auto& binding) {
        return binding.pad == pad && binding.context == "global";
    });
}

std::vector<InputBinding> midi(const std::vector<InputBinding>& bindings, const std::string& kind,
                               int64_t number, int64_t channel, const std::string& targetActionId) {
    return matching(bindings, BindingSource::midi, targetActionId, [&](const auto& binding) {
        // The number is ignored for pitch bend: a binding with number 0 conflicts with a caught 5
        // if the channels meet.
        return binding.midiKind == kind && (kind == "pitchBend" || binding.midiNumber == number) &&
               channelConflicts(binding.midiChannel, channel);
    });
}

std::vector<InputBinding> osc(const std::vector<InputBinding>& bindings, const std::string& path,
                              const std::string& targetActionId) {
    return matching(bindings, BindingSource::osc, targetActionId,
                    [&](const auto& binding) { return binding.oscPath == path; });
}

std::vector<std::string> names(const std::vector<InputBinding>& conflicts,
                               const ActionRegistry& registry) {
    std::vector<std::string> out;
    for (const InputBinding& binding : conflicts) {
        const RegisteredAction* action = registry.action(binding.actionId);
        // One entry per binding, so an action with two conflicting bindings is named twice.
        out.push_back(action ? action->name : binding.actionId);
    }
    return out;
}

std::string display(const std::string& kind, int64_t number, int64_t channel) {
    // Channels count from 0 in the data and from 1 on screen: 9 reads "ch10".
    const std::string ch = "ch" + std::to_string(channel + 1);
    if (kind == "cc") return "CC" + std::to_string(number) + " " + ch;
    if (kind == "note") return "Note " + std::to_string(number) + " " + ch;
    if (kind == "pitchBend") return "PitchBend " + ch;
    return kind + " #" + std::to_string(number) + " " + ch;
}

} // namespace kr::CaptureConflicts
