#pragma once

#include "Input/InputBinding.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kr {

class ActionRegistry;

// The bindings that a caught input would take over from other actions, in
// list order. Keyboard and joystick look only at "global" bindings, as the
// capture stores; MIDI and OSC ignore the context. Strings compare exactly.
namespace CaptureConflicts {

// The channel that stands for any channel.
inline constexpr int64_t kAnyChannel = 255;

std::vector<InputBinding> keyboard(const std::vector<InputBinding>& bindings,
                                   const std::vector<std::string>& chord,
                                   const std::string& targetActionId);
std::vector<InputBinding> joystick(const std::vector<InputBinding>& bindings,
                                   const std::string& pad, const std::string& targetActionId);
// `channel` is the one tested: kAnyChannel when any channel is to match.
std::vector<InputBinding> midi(const std::vector<InputBinding>& bindings, const std::string& kind,
                               int64_t number, int64_t channel, const std::string& targetActionId);
std::vector<InputBinding> osc(const std::vector<InputBinding>& bindings, const std::string& path,
                              const std::string& targetActionId);

// The banner's line per binding: its action's name, else the raw id.
std::vector<std::string> names(const std::vector<InputBinding>& conflicts,
                               const ActionRegistry& registry);

// A caught MIDI message as the capture view shows it: "CC7 ch1", "Note 60 ch10".
std::string display(const std::string& kind, int64_t number, int64_t channel);

} // namespace CaptureConflicts

} // namespace kr
