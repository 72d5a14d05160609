#pragma once

#include "Audio/FXSlotEffect.h"
#include "Audio/RuntimeFXPlacement.h"
#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"
#include "Audio/WriteFXKind.h"
#include "Platform/PluginDescription.h"
#include "Platform/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kr {

class AudioEngine;
class AUEffectChain;
class AUInstrumentRack;
class AUPluginHost;
struct AUHostConfig;
struct AUSlotPersistence;
class PluginUnit;
struct KorvalinConfig;

// The command controller: every control of the program (key chords, pads,
// OSC, MIDI, the views, the library) changes the looper through one of these
// methods. A command changes the transport or the tape-slot table under the
// transport lock and returns; the render picks the change up at its next
// buffer. Nothing waits for audio. Main thread only.
//
// While a session operation (a track merge, a snapshot save or restore, a
// device switch) holds the transport, every command returns at once without
// any effect.
class Actions final {
public:
    // slotCapacity is the slot table's stride, TapeSlots::kSlotCapacity.
    Actions(TransportState& transport, TapeSlots& tapeSlots, int64_t slotCapacity);
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;

    // The engine, set by the application right after construction; it owns the
    // engine and outlives the controller's use of it. May be null.
    AudioEngine* audioEngine = nullptr;
    // The first recording on an empty loop becomes the loop. The application
    // sets it from the configuration; setAutoLoopOnFirstRecord() also stores it.
    bool autoLoopOnFirstRecord = true;

    // Transport.
    void playStop();
    void recToggle();
    void rewind();
    void revToggle();
    void speedHalf();
    void speedDouble();
    void speedCycle();
    void toggleOverwrite();
    void toggleInputMute();

    // Erasing.
    void clear();
    void clearAll();

    // Loop and positioning; a loop point without a frame is set at the play head.
    void loopToggle();
    void multiplyDivisions();
    void divideDivisions();
    void loopSetIn(std::optional<int64_t> frame = std::nullopt);
    void loopSetOut(std::optional<int64_t> frame = std::nullopt);
    void seek(int64_t frame);
    void scrubCursor(int64_t delta);

    // Levels: volumes 0...2, pan −1...1. A NaN level is ignored.
    void setPlayVol(float volume);
    void setInputVol(float volume);
    void setInputPan(float pan);

    // Sections of the active loop, from 0.
    void triggerSection(int64_t index);
    void releaseSection();

    // Settings that are also stored in the configuration.
    void setMidiTriggerMode(int64_t mode);
    void setAutoLoopOnFirstRecord(bool enabled);
    void toggleLinearInterp();
    void toggleCleanStack();
    void toggleBusInput();

    // Write effects: amounts are held within 0...1, a NaN amount is ignored.
    // Switching automatic attenuation off puts the output gain back to 1.
    void setWriteFXEnabled(WriteFXKind kind, bool enabled);
    void setWriteFXSane(WriteFXKind kind, float value);
    void setWriteFXMess(WriteFXKind kind, float value);
    void setWriteFXAutoAttenuate(bool enabled);

    // Runtime effect slots 0...2 of the placement's chain; any other slot
    // number changes nothing. Choosing or cycling an effect starts the slot at
    // stage I with the effect's three presets; cycling the stage past III, or
    // clearing, leaves the slot off without parameter sets. The values apply to
    // the current stage's set, held within 0...1; a NaN value is ignored.
    void setFXSlotEffect(RuntimeFXPlacement placement, int64_t slot, FXSlotEffect effect);
    void cycleFXSlotEffect(RuntimeFXPlacement placement, int64_t slot);
    void cycleFXSlotStage(RuntimeFXPlacement placement, int64_t slot);
    void cycleFXSlotMix(RuntimeFXPlacement placement, int64_t slot);
    void clearFXSlot(RuntimeFXPlacement placement, int64_t slot);
    void setFXSlotParam1(RuntimeFXPlacement placement, int64_t slot, float value);
    void setFXSlotParam2(RuntimeFXPlacement placement, int64_t slot, float value);
    void setFXSlotMix(RuntimeFXPlacement placement, int64_t slot, float value);

    // Plug-in slots. The application sets the host and the engine's containers
    // once the host exists; any of them may stay null. Loads complete on the
    // main queue into this controller, so the host goes before it.
    AUPluginHost* pluginHost = nullptr;
    AUInstrumentRack* instrumentRack = nullptr;
    AUEffectChain* inputAUChain = nullptr;
    AUEffectChain* outputAUChain = nullptr;

    // Instrument slots 0...1 and effect slots 0...7; other slot numbers change
    // nothing. A load empties the slot first and installs the plug-in when it
    // is ready, shown under its own name or, when it has none, under `name`;
    // a later load or unload of the slot overtakes it. An unload waits until
    // the render has let go of the slot before the plug-in is released.
    void loadAUInstrument(int64_t slot, const PluginDescription& description,
                          const std::string& name);
    void unloadAUInstrument(int64_t slot);
    void bypassAUInstrument(int64_t slot, bool bypass);
    void loadAUEffect(RuntimeFXPlacement placement, int64_t slot,
                      const PluginDescription& description, const std::string& name);
    void unloadAUEffect(RuntimeFXPlacement placement, int64_t slot);
    void bypassAUEffect(RuntimeFXPlacement placement, int64_t slot, bool bypass);
    // Loads into the chain's first slot without a plug-in.
    void addAUEffectNode(RuntimeFXPlacement placement, const PluginDescription& description,
                         const std::string& name);
    // Unloads the slot and moves the plug-ins after it down to close the gap,
    // each with its name and bypass, without loading them again.
    void removeAUEffectNode(RuntimeFXPlacement placement, int64_t slot);
    // The plug-in setup to save; a slot still loading is saved as requested.
    // Answers even while a session operation runs.
    AUHostConfig currentAUConfig() const;
    // Loads every saved slot; a saved bypass applies once its load completes.
    void restoreAUPlugins(const AUHostConfig& config);

    // The active track's tape on its current side; null when it has none.
    // Answers even while a session operation runs.
    std::shared_ptr<TapeBuffer> activeTape();

    SerialQueue& mergeQueue() { return mergeQueue_; }

    // What the controller works on, for the stores that act through it.
    TransportState& transport() { return transport_; }
    TapeSlots& tapeSlots() { return tapeSlots_; }
    int64_t slotCapacity() const { return slotCapacity_; }

    // An export that reads the tapes in the background holds them until it
    // ends. While a hold is on, the commands that would write a tape (starting
    // a recording, clearing) are refused: the export reads still tapes, and a
    // clear that follows it cannot erase a take the export never saw.
    void holdTapes() { ++tapeHolds_; }
    void releaseTapes();
    bool tapesHeld() const { return tapeHolds_ > 0; }

private:
    // The frame of every command: unless a session operation holds the
    // transport, change(transport) runs in one lock section. The flag is read
    // in a lock section of its own. Returns whether the change ran. Work that
    // allocates or touches files belongs before or after, never in `change`.
    template <class Change> bool command(Change&& change);
    bool sessionOperationRunning();
    // The frame of a runtime slot command: change(slot) on slot 0...2 of the
    // placement's chain; other slot numbers change nothing.
    template <class Change>
    void slotCommand(RuntimeFXPlacement placement, int64_t slot, Change&& change);

    AUEffectChain* auChain(RuntimeFXPlacement placement) const;
    // The loads without the session check; `bypass` is applied when the
    // plug-in is installed.
    void startInstrumentLoad(int64_t slot, const PluginDescription& description,
                             const std::string& name, bool bypass);
    void startEffectLoad(RuntimeFXPlacement placement, int64_t slot,
                         const PluginDescription& description, const std::string& name,
                         bool bypass);
    // Asks the host for the plug-in under `key`; when it is ready, install(unit,
    // shown name) puts it into its slot. `kind` names the slot in the lines.
    void instantiateInto(const std::string& key, const PluginDescription& description,
                         const std::string& name, bool bypass, const char* kind,
                         std::function<void(const PluginUnit&, const std::string&)> install);
    // The unloads without the session check: the container first, then the host.
    void releaseInstrument(int64_t slot);
    void releaseEffect(RuntimeFXPlacement placement, int64_t slot);
    // The saved entry of a slot key: its loaded plug-in, else the one loading.
    std::optional<AUSlotPersistence> savedSlot(const std::string& key, bool bypass) const;

    // Slot table entry of a track's side.
    int64_t slotIndex(int64_t side, int64_t track) const { return side * slotCapacity_ + track; }

    // Flips a transport flag and stores its new value in the configuration.
    void toggleStoredSetting(bool TransportState::*flag, bool KorvalinConfig::*setting);

    TransportState& transport_;
    TapeSlots& tapeSlots_;
    int64_t slotCapacity_;
    int64_t tapeHolds_ = 0;
    // The generation of each key's bypassed load (a restored one): while that
    // load is in flight, the slot is saved bypassed.
    std::map<std::string, uint64_t, std::less<>> bypassedLoads_;
    // Last, so that its thread stops before the fields its work uses go away.
    SerialQueue mergeQueue_;
};

template <class Change> bool Actions::command(Change&& change) {
    if (sessionOperationRunning()) return false;
    std::lock_guard lock(transport_);
    std::forward<Change>(change)(transport_);
    return true;
}

} // namespace kr
