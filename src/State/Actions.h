#pragma once

#include "Audio/FXSlotEffect.h"
#include "Audio/PCMBuffer.h"
#include "Audio/RuntimeFXPlacement.h"
#include "Audio/TapeSlots.h"
#include "Audio/TransportState.h"
#include "Audio/WriteFXKind.h"
#include "Platform/Plugins/PluginDescription.h"
#include "Platform/Queues/SerialQueue.h"
#include "State/KorvalinConfig.h"
#include "State/PluginSlotLoads.h"
#include "State/TapeExports.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kr {

class AudioEngine;
class AUEffectChain;
class AUInstrumentRack;
class AUPluginHost;
struct AUHostConfig;
class FilePanels;
class LooperState;

// The command controller: every control of the program (key chords, pads,
// OSC, MIDI, the views, the library) changes the looper through one of these
// methods. A command changes the transport or the tape-slot table under the
// transport lock and returns; the render picks the change up at its next
// buffer. Nothing waits for audio. Main thread only: a controller on a thread
// of its own posts its commands with MainQueue::postCommand, and debug builds
// stop a call from another thread.
//
// While a session operation (a track merge, a snapshot save or restore, a
// device switch) holds the transport, every command returns at once without
// any effect.
class Actions final {
public:
    // slotCapacity is the slot table's stride, TapeSlots::kSlotCapacity. The
    // settings commands store into "config.json" in configFolder.
    Actions(TransportState& transport, TapeSlots& tapeSlots, int64_t slotCapacity,
            std::filesystem::path configFolder = KorvalinConfig::bundleResourceDir());
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;

    // What the application lends the controller once it exists: the engine,
    // the plug-in host and the engine's plug-in containers, and the panels the
    // exports ask with. Any may be null; each outlives the controller's use of
    // it. Plug-in loads complete on the main queue into this controller, so
    // the host goes before it.
    struct Links {
        AudioEngine* audioEngine = nullptr;
        AUPluginHost* pluginHost = nullptr;
        AUInstrumentRack* instrumentRack = nullptr;
        AUEffectChain* inputAUChain = nullptr;
        AUEffectChain* outputAUChain = nullptr;
        FilePanels* filePanels = nullptr;
        // Synced soon after every command, so that its change shows before
        // the state's next tick.
        LooperState* looperState = nullptr;

        // inputAUChain for the input's routing, outputAUChain for the track output.
        AUEffectChain* auChain(RuntimeFXPlacement placement) const;
    };
    // Replaces every link at once.
    void attach(const Links& links) { links_ = links; }
    const Links& links() const { return links_; }

    const std::filesystem::path& configFolder() const { return configFolder_; }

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

    // Tracks. A new track is inserted below the active one (addTrack) or in its
    // place (insertTrackAbove), with a silent side-A tape, and becomes active;
    // the tracks after it move down by one with their tapes, windows, sides,
    // mutes and cell sources, while volumes, pans, peaks and cell offsets stay
    // with their index. At kTrackLimit tracks nothing is inserted.
    static constexpr int64_t kTrackLimit = TransportState::kTrackCapacity;
    void addTrack();
    void insertTrackAbove();
    // A copy of the active track's recorded material on its current side (no
    // other side, window or cells), below the track or in its place; the copy
    // is active. A copy of side B gets an empty side-A tape. Nothing happens
    // when the track has no tape there.
    void copyTrackDown();
    void copyTrackUp();

    // Selection. Up from the first track wraps to the last; down from the last
    // wraps to the first while some track is still empty, else adds a track.
    void selectTrack(int64_t track);
    void selectTrackUp();
    void selectTrackDown();

    // Track levels: volumes 0...2, pans −1...1, stored for any index below
    // kTrackLimit, so a level set for a track not yet added waits at its index.
    // A NaN level is ignored. Mutes apply to existing tracks only.
    void setTrackVol(int64_t track, float volume);
    void setTrackPan(int64_t track, float pan);
    void setTrackMute(int64_t track, bool muted);
    void toggleMute();
    // The input balance through −1, −0.66, −0.33, 0, 0.33, 0.66, 1, wrapping
    // at either end; a balance within 0.01 of a step counts as that step.
    void panStepLeft();
    void panStepRight();
    // The active tape scaled so that its loudest sample is ±1, and every frame
    // counted as recorded; a tape with no sample above 0.0001 stays as it is.
    void normalizeTrack();

    // Sides (0 A, 1 B; any other side changes nothing). A missing tape of the
    // active track on the side asked for is created. setSide turns the track
    // over and resets its cells; setRefSourceSide makes the cell under the head
    // play that side, or its own side again when it already plays it;
    // cycleRefSourceSide moves that cell on to the next side.
    void setSide(int64_t side);
    void setRefSourceSide(int64_t side);
    void cycleRefSourceSide();

    // Reference windows ("TapeRef") of the active track on its current side: a
    // window of the tape that plays over and over across the loop region.
    // popReference switches it off; chew keeps the half in which the head
    // plays; eat copies what plays in the cell under the head over the next
    // cell and widens the window over both; flatten writes what the window
    // plays into the tape and switches it off; refExtend appends one window
    // length after the region and extends the loop over it; slipRef moves the
    // window by whole lengths; slipCellRef moves what the cell under the head
    // plays. The commands that write a tape read what it held before they
    // began, so what was heard is what is written, and they are refused while
    // the tapes are held.
    void popReference();
    void chew();
    void eat();
    void flatten();
    void refExtend();
    void slipRef(int64_t steps);
    void slipCellRef(int64_t steps);

    // Track merge. below: the track below the active one is folded into it;
    // otherwise the active track is folded into the one above, which becomes
    // active. The merge holds the transport as a session operation: after a
    // short pause for the user interface to animate it (trackMerge is set), the
    // merge queue stops the engine, mixes the two tracks' playback into one
    // tape, installs it on the main queue (the tracks after the source move up
    // with their levels, the count drops by one), restarts the engine and
    // releases the transport. Nothing happens without a neighbour in that
    // direction, during a session operation or while the tapes are held. From
    // any thread; the work starts on the main queue.
    static constexpr std::chrono::milliseconds kTrackMergeDelay{280};
    void beginTrackMerge(bool below);

    // Plug-in slots, through the linked host and containers: instrument slots
    // 0...1 and effect slots 0...7; other slot numbers change nothing. A load
    // empties the slot first and installs the plug-in when it is ready, shown
    // under its own name or, when it has none, under `name`; a later load or
    // unload of the slot overtakes it. An unload waits until the render has
    // let go of the slot before the plug-in is released.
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

    // Import and export.
    //
    // An import decodes at most one tape length of a file's beginning at the
    // transport's rate. importFile replaces the active tape with it and adds a
    // fresh track below for what comes next; importFileLayered adds it to the
    // active tape. A loop that is off or spans the whole tape becomes the
    // imported length. A file that does not decode prints "Import: <name>:
    // <why>" and changes nothing. Imports are refused while the tapes are held.
    void importFile(const std::filesystem::path& url);
    void importFileLayered(const std::filesystem::path& url);
    // The first file onto the active track, each further one onto the track
    // importFile added below the previous one.
    void importFiles(const std::vector<std::filesystem::path>& urls);
    // Every file summed onto the active tape.
    void importFilesLayered(const std::vector<std::filesystem::path>& urls);

    // The exports note the transport when they run, then ask where with the
    // linked panels; the files are written in the background from the tapes as
    // they are when the user confirms, with the tapes held until the writing
    // ends. Without panels, or with nothing to write, they do nothing.
    // The active track's current side, the loop or else the whole tape, as one WAV file.
    void exportToFile();
    // Every track's current side into a new folder with a manifest, copied
    // into the configuration's watch folder when one is set.
    void exportSession();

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
    // The hold lasts as long as the returned object (and its copies).
    [[nodiscard]] TapeHold holdTapes() { return exports_.holdTapes(); }
    bool tapesHeld() const { return exports_.tapesHeld(); }

    // A take records the inputs: while they are not live yet (still being
    // opened), starting one is refused, printed and told to onTakeRefused
    // rather than recorded silent. Live unless the application says otherwise.
    void setInputsLive(bool live) { inputsLive_ = live; }
    bool inputsLive() const { return inputsLive_; }
    std::function<void()> onTakeRefused;

    // A track merge, a snapshot operation or a device switch holds the transport.
    bool sessionOperationRunning();

private:
    // The frame of every command: unless a session operation holds the
    // transport, change(transport) runs in one lock section. The flag is read
    // in a lock section of its own. Returns whether the change ran. Work that
    // allocates or touches files belongs before or after, never in `change`.
    template <class Change> bool command(Change&& change);
    // Lets the looper state mirror a command's change soon.
    void showCommand();
    // The frame of a runtime slot command: change(slot) on slot 0...2 of the
    // placement's chain; other slot numbers change nothing.
    template <class Change>
    void slotCommand(RuntimeFXPlacement placement, int64_t slot, Change&& change);

    // Slot table entry of a track's side.
    int64_t slotIndex(int64_t side, int64_t track) const { return side * slotCapacity_ + track; }

    // Tracks (ActionsTracks.cpp). A silent tape of the transport's length.
    std::shared_ptr<TapeBuffer> newTape() const;
    // Opens track `position` for `tape` on `side` as described at addTrack();
    // nothing at the track limit. The caller holds the transport lock.
    void insertTrack(TransportState& t, int64_t position, int64_t side,
                     const std::shared_ptr<TapeBuffer>& tape);
    // Track `from` takes the place of track `to`: tapes and windows of every
    // side, side, mute and cell sources. The caller holds the transport lock.
    void moveTrack(TransportState& t, int64_t from, int64_t to);
    // A new empty track, or a copy of the active track, at the active index
    // plus `offset` (0 or 1).
    void insertEmptyTrack(int64_t offset);
    void insertTrackCopy(int64_t offset);
    // Puts a new tape into the active track's slot on `side` when it has none;
    // false for a side that does not exist. The caller holds the transport lock.
    bool ensureActiveTape(TransportState& t, int64_t side);

    // TapeRef (ActionsTapeRef.cpp): edit(transport, tapeEdit) on the active
    // tape in one lock section, unless the tapes are held or it has none.
    template <class Edit> void editActiveTape(Edit&& edit);

    // Merge (ActionsMerge.cpp). On the merge queue: the mix, its installation
    // on the main queue, the engine's restart and the transport's release.
    void mergeTracks(const std::shared_ptr<AudioEngine>& engine, int64_t source,
                     int64_t destination);
    // Main queue, one lock section: the result replaces the destination's
    // current side and the source leaves the track list.
    void installTrackMerge(int64_t source, int64_t destination,
                           const std::shared_ptr<TapeBuffer>& result);
    // moveTrack() plus the values of the index: volume, pan, peaks and cell
    // offsets. The caller holds the transport lock.
    void moveTrackWithLevels(TransportState& t, int64_t from, int64_t to);
    // No tapes, no windows, side A, unmuted, unity volume, centre, no peaks,
    // cells reset. The caller holds the transport lock.
    void emptyTrack(TransportState& t, int64_t track);

    // Flips a transport flag and stores its new value in the configuration.
    void toggleStoredSetting(bool TransportState::*flag, bool KorvalinConfig::*setting);
    // Settings are stored the way every user of the configuration stores them:
    // load afresh, change the one field, save at once.
    template <class T> void storeSetting(T KorvalinConfig::*setting, T value) const;

    // Import and export (ActionsImportExport.cpp). The decoded file, or
    // nothing after printing why not.
    std::optional<PCMBuffer> readAudioFile(const std::filesystem::path& url);
    // Decodes the file onto the active tape, replacing it or adding to it.
    // False when nothing was imported.
    bool importOntoActiveTape(const std::filesystem::path& url, bool layered);
    TransportState& transport_;
    TapeSlots& tapeSlots_;
    int64_t slotCapacity_;
    std::filesystem::path configFolder_;
    Links links_;
    bool inputsLive_ = true;
    PluginSlotLoads pluginLoads_{*this};
    TapeExports exports_{*this};
    // Last, so that its thread stops before the fields its work uses go away.
    SerialQueue mergeQueue_;
};

template <class Change> bool Actions::command(Change&& change) {
    if (sessionOperationRunning()) return false;
    {
        std::lock_guard lock(transport_);
        std::forward<Change>(change)(transport_);
    }
    showCommand();
    return true;
}

} // namespace kr
