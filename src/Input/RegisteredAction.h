#pragma once

#include "Input/ActionCategory.h"

#include <functional>
#include <string>

namespace kr {

// One named action that keys, pads, MIDI and OSC can fire by its id. The press
// and release run on the main thread.
struct RegisteredAction {
    std::string id{}; // lower snake case, the key of bindings
    std::string name{};
    ActionCategory category = ActionCategory::app;
    // The chord matcher fires the press again on key auto-repeat.
    bool repeatable = false;
    std::function<void()> press{};
    std::function<void()> release{}; // empty for most actions
};

} // namespace kr
