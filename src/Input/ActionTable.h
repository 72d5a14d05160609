#pragma once

#include <functional>
#include <string>

namespace kr {

class Actions;
class ActionRegistry;
class KerfinState;
class SessionSnapshots;

// Opens the window of an id ("korvalin", "kerfin", "mixer", "minimap",
// "fx-loops", "view-terminal", "shapes", "input-mapper") or brings it to the front.
using OpenWindowByID = std::function<void(const std::string& windowID)>;

// Registers the program's fixed vocabulary of 136 actions, in the order the
// input-mapping window lists them. The closures keep references to the
// controller and the sampler, which outlive the registry.
void populateActionRegistry(ActionRegistry& registry, Actions& actions, KerfinState& kerfin,
                            OpenWindowByID openWindow);

// "session_save_new", which start-up registers right after the table.
void registerSessionSaveNew(ActionRegistry& registry, SessionSnapshots& snapshots);

} // namespace kr
