#pragma once

#include "Platform/MIDI/MidiSystem.h"
#include "State/MIDIMapping.h"
#include "State/PerformerTargets.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kr {

class Actions;
class AUInstrumentRack;
class InputMonitor;
class KerfinState;
class LooperState;
class RepeatingTimer;

// MIDI control of the looper: one client with an input port that hears every
// source (or one named source) and an output port that feeds a control
// surface. Messages are read on the client's receive thread, forwarded to
// hosted instruments there and handled on the main queue, where everything
// else runs.
class MIDIController : public std::enable_shared_from_this<MIDIController> {
public:
    struct ActionBindingEntry {
        std::string actionId{};
        std::function<void()> press{};
        std::function<void()> release{}; // may be empty
    };

    MIDIController(Actions& actions, LooperState& state);
    // Closes the client and joins its receive thread.
    ~MIDIController();
    MIDIController(const MIDIController&) = delete;
    MIDIController& operator=(const MIDIController&) = delete;

    static std::string actionKey(std::string_view kind, int64_t number, int64_t channel);

    // A target that MIDI learn can bind, with the name users see.
    struct TargetName {
        std::string_view id;
        std::string_view name;
    };
    // The looper's targets in their stored order: the commands, the cursor,
    // then input volume, input pan and play volume.
    static const std::array<TargetName, 23>& targetNames();
    static std::optional<std::string_view> targetName(std::string_view id);
    // The sampler's targets, all relative.
    static const std::array<TargetName, 6>& kerfinTargetNames();
    static std::optional<std::string_view> kerfinTargetName(std::string_view id);
    // The mappings every configuration is completed with, in order.
    static const std::vector<MIDIMapping>& defaultMappings();

    LooperState& looperState() { return state_; }

    // Set by the application before start(); each outlives the controller.
    // The receive thread reads the instrument rack.
    void setKerfinState(KerfinState* kerfinState) { kerfinState_ = kerfinState; }
    void setInstrumentRack(AUInstrumentRack* rack) { instrumentRack_ = rack; } // the engine's
    void setMonitor(InputMonitor* monitor) { monitor_ = monitor; }
    // Control change 118 with a value above 0.
    void setOnExportToKerfin(std::function<void()> onExport) {
        onExportToKerfin_ = std::move(onExport);
    }

    // Opens the client and its ports, connects them, loads the mappings and
    // starts the surface feedback. Once, on the main queue.
    void start();
    // Refreshes the looper state's source and destination names.
    void enumerateDevices();
    // Connects the input port to the configured source, or to every source
    // when none is configured, printing "MIDI in: " and each name. Disconnects
    // nothing.
    void connectSources();
    // Picks the surface from the configured output name.
    void connectDestination();
    // Disconnects every present source from the input port.
    void disconnectAllSources();
    // The names of the sources the input port listens to ("?" without one).
    std::vector<std::string> connectedSources() const;
    // The surface's output by display name (none: no surface).
    void setMCUOutput(const std::optional<std::string>& name);

    // MIDI learn: on, and the target the next message is learned for.
    bool isLearning() const { return isLearning_; }
    const std::optional<std::string>& learnTarget() const { return learnTarget_; }
    // Also shown in the looper state.
    void setLearnTarget(std::optional<std::string> target);
    void toggleLearnMode();
    // Completes the configured mappings with the defaults.
    void loadMappings();
    const std::vector<MIDIMapping>& mappings() const { return mappings_; }
    const std::vector<MIDIMapping>& kerfinMappings() const { return kerfinMappings_; }

    // The ports and the surface; 0: none.
    MidiObjectRef inputPort() const { return inputPort_; }
    MidiObjectRef outputPort() const { return outputPort_; }
    MidiObjectRef destination() const { return destination_; }
    // The name of the source connected last, given to the input monitor.
    const std::string& lastSourceName() const { return lastSourceName_; }

    // The user's action bindings by action key, filled only from the stored bindings.
    const std::map<std::string, ActionBindingEntry>& actionBindings() const {
        return actionBindings_;
    }
    // A later entry under the same key replaces the earlier one.
    void bindAction(const std::string& key, ActionBindingEntry entry);
    // Empties the table, and forgets the presses waiting for their release.
    void clearActionBindings();
    // Keys whose press fired and whose release is pending.
    const std::set<std::string>& pressedActionKeys() const { return pressedActionKeys_; }
    // The note that started the held section trigger.
    std::optional<uint8_t> activeSectionNote() const { return activeSectionNote_; }

    // What the surface last showed.
    bool prevPlaying() const { return prevPlaying_; }
    bool prevKerfinFocused() const { return prevKerfinFocused_; }

    // Control surface feedback.
    void sendSysEx(const std::vector<uint8_t>& bytes);
    void sendDisplayInit();
    void setDisplayText(std::string_view line1, std::string_view line2);
    void showInfoDisplay(std::string_view line1, std::string_view line2, uint8_t controlType,
                         uint8_t value);
    void setDisplayWithPictogram(std::string_view line1, std::string_view line2, uint8_t pic1,
                                 uint8_t pic2);
    void showParamOnDisplay(std::string_view target, float norm);
    std::string transportString() const;
    void sendFullFeedback();
    void sendKerfinFeedback(bool force);
    void updateFeedback();
    void updateKerfinFeedback();
    void restoreKerfinPad(int64_t pad, KerfinState& kerfin);
    void startFeedbackTimer();

    // Message dispatch: the receive thread's part, then the main queue's.
    void handleMIDIEventList(const MidiEventList& list);
    void handleMessage(std::string_view type, uint8_t id, uint8_t channel,
                       std::optional<uint8_t> value7, std::optional<uint16_t> value14);
    bool dispatchActionBinding(std::string_view type, uint8_t id, uint8_t channel,
                               std::optional<uint8_t> value7, std::optional<uint16_t> value14);

private:
    struct KerfinPadState {
        bool recording = false;
        bool armed = false;
        bool reverse = false;
        int64_t loopMode = 0;
    };

    void buildKerfinDispatchTables();
    void learn(std::string_view type, uint8_t id, uint8_t channel);
    void sendPadLight(uint8_t light, uint8_t red, uint8_t green, uint8_t blue);
    void sendLooperLight(uint8_t light, bool update);
    void sendKerfinLight(uint8_t light, const KerfinPadState& pad);
    KerfinPadState readKerfinPads(KerfinState& kerfin) const;
    std::string kerfinText(KerfinState& kerfin) const;
    void forwardToInstrument(uint32_t word) const;
    bool handleKerfinPad(uint8_t id, std::optional<uint8_t> value7);
    bool handleChannelZeroNote(uint8_t id, std::optional<uint8_t> value7);
    bool handleKerfinMapping(std::string_view type, uint8_t id, uint8_t channel,
                             std::optional<uint8_t> value7, std::optional<uint16_t> value14);
    void handleLooperMapping(std::string_view type, uint8_t id, uint8_t channel,
                             std::optional<uint8_t> value7, std::optional<uint16_t> value14);
    bool kerfinFocused() const;

    Actions& actions_;
    LooperState& state_;
    KerfinState* kerfinState_ = nullptr;
    // The receive thread reads these two: MIDI channel to instrument slot.
    AUInstrumentRack* instrumentRack_ = nullptr;
    const std::map<uint8_t, int64_t> auInstrumentChannels_{{0, 0}, {1, 0}, {2, 1}};
    InputMonitor* monitor_ = nullptr;
    std::function<void()> onExportToKerfin_;

    bool isLearning_ = false;
    std::optional<std::string> learnTarget_;
    std::vector<MIDIMapping> mappings_;
    std::vector<MIDIMapping> kerfinMappings_;
    MidiObjectRef inputPort_ = 0;
    MidiObjectRef outputPort_ = 0;
    MidiObjectRef destination_ = 0;
    std::string lastSourceName_ = "MIDI";
    std::map<std::string, ActionBindingEntry> actionBindings_;
    std::set<std::string> pressedActionKeys_;
    std::optional<uint8_t> activeSectionNote_;

    // What the surface last showed.
    bool prevPlaying_ = false;
    bool prevRecording_ = false;
    int64_t prevTapeDir_ = 1;
    int64_t prevTapeSpeed_ = 0;
    bool prevLoopActive_ = false;
    bool prevKerfinFocused_ = false;
    bool prevKerfinRecording_ = false;
    bool prevKerfinReverse_ = false;
    int64_t prevKerfinLoopMode_ = 0;

    std::unique_ptr<MidiClient> client_;
    std::vector<MidiEndpoint> connected_;
    std::unique_ptr<RepeatingTimer> feedbackTimer_;

    PerformerTargets targets_;
    PerformerTargets::Table<int64_t> kerfinRelativeDispatch_;
};

} // namespace kr
