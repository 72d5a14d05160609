#pragma once

namespace kr {

class ActionRegistry;
class BindingStore;
class InputChordMap;
class InputMonitor;

// What the input-mapping window works on, set by the application at start-up;
// each object outlives its use here. Main thread only.
struct InputMapperHost {
    InputChordMap* chordMap = nullptr;
    ActionRegistry* registry = nullptr;
    BindingStore* store = nullptr;
    InputMonitor* monitor = nullptr;

    // The one holder of the process.
    static InputMapperHost& shared();
};

} // namespace kr
