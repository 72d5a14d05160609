#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

class Actions;
class AUInstrumentRack;
class InputMonitor;
class KerfinState;
class LooperState;

// MIDI control of the looper. Incoming notes, controller changes and pitch
// bends fire the actions bound to them through the action table, keyed
// "kind:number:channel" (channel 255: any channel). Main thread only.
class MIDIController {
public:
    struct ActionBindingEntry {
        std::string actionId{};
        std::function<void()> press{};
        std::function<void()> release{}; // may be empty
    };

    MIDIController(Actions& actions, LooperState& state);
    MIDIController(const MIDIController&) = delete;
    MIDIController& operator=(const MIDIController&) = delete;

    static std::string actionKey(std::string_view kind, int64_t number, int64_t channel);

    // A looper target that MIDI learn can bind, with the name users see.
    struct TargetName {
        std::string_view id;
        std::string_view name;
    };
    // The looper's targets in their stored order: the commands, the cursor,
    // then input volume, input pan and play volume.
    static const std::array<TargetName, 23>& targetNames();
    // The display name of a target id; none for an id without one.
    static std::optional<std::string_view> targetName(std::string_view id);

    LooperState& looperState() { return state_; }

    // Set by the application after creation; each outlives the controller.
    KerfinState* kerfinState = nullptr;
    AUInstrumentRack* instrumentRack = nullptr; // the engine's
    InputMonitor* monitor = nullptr;
    // Control change 118 with a value above 0.
    std::function<void()> onExportToKerfin;

    // MIDI learn: on, and the target the next message is learned for.
    bool isLearning = false;
    std::optional<std::string> learnTarget;
    // Flips learn mode, forgets the target and mirrors both in the looper state.
    void toggleLearnMode();

    // Stores the control surface's output by display name (none: no
    // surface) in the configuration and the looper state.
    void setMCUOutput(const std::optional<std::string>& name);

    // The MIDI client is not opened yet: the sources are the names last
    // enumerated into the looper state.
    void start() {}
    // Connects the input port to the configured source, or to every source
    // when none is configured, printing "MIDI in: " and each name. Disconnects
    // nothing.
    void connectSources();
    // Disconnects every present source from the input port.
    void disconnectAllSources();
    // The sources the input port listens to, in connection order.
    const std::vector<std::string>& connectedSources() const { return connectedSources_; }

    // Filled only from the stored bindings.
    std::map<std::string, ActionBindingEntry> actionBindings;
    // Keys whose press fired and whose release is pending.
    std::set<std::string> pressedActionKeys;

private:
    Actions& actions_;
    LooperState& state_;
    std::vector<std::string> connectedSources_;
};

} // namespace kr
