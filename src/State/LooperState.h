#pragma once

#include "Audio/AudioDeviceInfo.h"
#include "Audio/CellArray.h"
#include "Audio/RuntimeFXChainState.h"
#include "Audio/TapeSlots.h"
#include "Audio/TrackArray.h"
#include "Audio/TrackMergeAnimation.h"
#include "Audio/TransportValues.h"
#include "Audio/WriteVuzuzoveSettings.h"
#include "Platform/Queues/CancelToken.h"
#include "Platform/Queues/Observable.h"
#include "State/AUSlotInfo.h"
#include "State/TempoEstimate.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr {

class AUEffectChain;
class AUInstrumentRack;
class HalcyxBusReader;
class RepeatingTimer;
class TransportState;

// The looper as the user interface and the status feeds see it: a main-thread
// mirror of the transport, refreshed 60 times a second once startSync() has
// run, plus the settings, device lists and MIDI state that the shell and the
// controllers set directly. The render thread never touches it, and views
// change the looper through the command controller, never through this object.
//
// Every property notifies its subscribers when an assignment changes it;
// `writeFX`, the device lists and `tapeSlots` notify on every assignment. The
// sync writes the per-track lists and the plug-in slot lists element by element
// in place, and only an element that changed notifies. Main thread only.
class LooperState {
public:
    // One sync tick every 1/60 s; the bus names and plug-in summaries every 15th.
    static constexpr auto kSyncInterval = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(1.0 / 60));
    static constexpr int64_t kRefreshTicks = 15;

    // The loop's tempo, folded into 65...165 BPM where the beat count allows.
    using BpmInfo = TempoEstimate;

    LooperState();
    ~LooperState();
    LooperState(const LooperState&) = delete;
    LooperState& operator=(const LooperState&) = delete;

    // Transport (frames).
    Observable<std::optional<TrackMergeAnimation>> trackMerge;
    Observable<bool> isPlaying{false};
    Observable<bool> isRecording{false};
    Observable<int64_t> headPos{0};
    Observable<TapeDirection> tapeDir{TapeDirection::forward};
    Observable<TapeSpeed> tapeSpeed{TapeSpeed::normal};
    Observable<int64_t> loopIn{0};
    Observable<int64_t> loopOut{0};
    Observable<bool> loopActive{false};
    Observable<int64_t> loopDivisions{4};
    // The active track's reference window on its current side.
    Observable<bool> refOn{false};
    Observable<int64_t> refStart{0};
    Observable<int64_t> refLen{0};
    Observable<bool> overwriteMode{false};

    // Levels and input.
    Observable<float> playVol{1.0f};
    Observable<float> inputVol{1.0f};
    Observable<float> inputPan{0.0f};
    Observable<bool> inputMuted{false};
    Observable<float> peakInL{0.0f};
    Observable<float> peakInR{0.0f};
    Observable<float> peakOutL{0.0f};
    Observable<float> peakOutR{0.0f};
    Observable<InputChannelMode> inputChannel{InputChannelMode::stereo};
    Observable<bool> linearInterp{false};
    Observable<bool> export16Bit{true};
    Observable<bool> cleanStack{false};
    Observable<bool> busInputEnabled{true};
    // Names of the shared-memory bus's active slots, at most eight.
    Observable<std::vector<std::string>> busSlotNames;
    Observable<float> busPeak{0.0f};
    Observable<RuntimeFXChainState> inputFX;
    Observable<RuntimeFXChainState> outputFX;

    // Tracks. The synced lists hold one entry per track (index = track).
    Observable<int64_t> trackCount{1};
    Observable<int64_t> activeTrack{0};
    Observable<std::vector<bool>> syncedRefOn{std::vector<bool>{false}};
    Observable<std::vector<int64_t>> syncedRefStart{std::vector<int64_t>{0}};
    Observable<std::vector<int64_t>> syncedRefLen{std::vector<int64_t>{0}};
    Observable<std::vector<int64_t>> syncedTrackSide{std::vector<int64_t>{0}};
    Observable<std::vector<bool>> syncedTrackMuted{std::vector<bool>{false}};
    // The largest recorded end over the current-side tapes of all tracks.
    Observable<int64_t> syncedMaxWriteEnd{0};
    Observable<MIDITriggerMode> midiTriggerMode{MIDITriggerMode::normal};
    Observable<std::vector<float>> syncedTrackVols{std::vector<float>{1.0f}};
    Observable<std::vector<float>> syncedTrackPeakL{std::vector<float>{0.0f}};
    Observable<std::vector<float>> syncedTrackPeakR{std::vector<float>{0.0f}};

    // Settings, help, effects, MIDI.
    Observable<bool> autoLoopOnFirstRecord{true};
    Observable<bool> oscOutEnabled{false};
    Observable<std::string> oscOutHost{"127.0.0.1"};
    Observable<uint16_t> oscOutPort{9001};
    Observable<bool> showHelp{false};
    Observable<WriteVuzuzoveSettings, ChangeTest::always> writeFX;
    Observable<bool> midiLearnActive{false};
    Observable<std::optional<std::string>> midiLearnTarget;
    Observable<std::vector<std::string>> midiSources;
    Observable<std::vector<std::string>> midiDestinations;
    // Absent: every source, and no feedback output.
    Observable<std::optional<std::string>> mcuInputName;
    Observable<std::optional<std::string>> mcuOutputName;

    // Audio devices; an absent UID means the system default.
    Observable<std::vector<AudioDeviceInfo>, ChangeTest::always> audioInputDevices;
    Observable<std::vector<AudioDeviceInfo>, ChangeTest::always> audioOutputDevices;
    Observable<std::optional<std::string>> inputDeviceUID;
    Observable<std::optional<std::string>> outputDeviceUID;
    Observable<uint32_t> bufferSize{128};
    Observable<int64_t> tapeLength{0};
    Observable<double> sampleRate{44100.0};
    // Applies after a restart.
    Observable<double> tapeLengthSeconds{120.0};
    Observable<double> latencyMs{0.0};
    // The engine was started and its output unit does not run (a lost device
    // or server): no figure may then look as if audio ran.
    Observable<bool> noAudio{false};

    // Plug-in slots: always 2, 8 and 8 entries.
    Observable<std::vector<AUSlotInfo>> auInstrumentSlots{std::vector<AUSlotInfo>(2)};
    Observable<std::vector<AUSlotInfo>> auInputEffectSlots{std::vector<AUSlotInfo>(8)};
    Observable<std::vector<AUSlotInfo>> auOutputEffectSlots{std::vector<AUSlotInfo>(8)};

    // The engine's tape-slot table and per-slot arrays, set by startSync(). They
    // live as long as the process; reads through them take no lock and may see
    // values one render buffer old.
    Observable<TapeSlots*, ChangeTest::always> tapeSlots{nullptr};
    Observable<int64_t> slotCapacity{TapeSlots::kSlotCapacity};
    Observable<std::optional<TrackArrayRef<bool>>> trackRefOn;
    Observable<std::optional<TrackArrayRef<int64_t>>> trackRefStart;
    Observable<std::optional<TrackArrayRef<int64_t>>> trackRefLen;
    Observable<std::optional<TrackArrayRef<int64_t>>> trackSide;
    Observable<std::optional<CellArrayRef<int64_t>>> cellRefSource;

    // (0, 0, 0) for an inactive or empty loop, a rate that is not positive, or
    // fewer than one division.
    BpmInfo bpmInfo() const;
    // The active track's tape on its current side; null before startSync() and
    // for an empty slot.
    std::shared_ptr<TapeBuffer> tape() const;

    // Starts the 60 Hz sync on the main queue; the first tick comes one interval
    // later. The transport is held weakly: once it is gone, ticks do nothing.
    // Called once per run; a second call replaces the timer.
    void startSync(const std::shared_ptr<TransportState>& transport, TapeSlots& tapeSlots,
                   int64_t slotCapacity, std::shared_ptr<HalcyxBusReader> busReader,
                   std::shared_ptr<AUInstrumentRack> instrumentRack,
                   std::shared_ptr<AUEffectChain> inputAUChain,
                   std::shared_ptr<AUEffectChain> outputAUChain);

    // Mirrors the transport once more as soon as the main queue has finished
    // what it is doing, so that a command's change shows without waiting for
    // the next tick. Calls before it runs share it. Main thread.
    void syncSoon();

private:
    struct TransportCopy;

    // One tick: the transport mirrored, and every kRefreshTicks-th the bus
    // names and plug-in summaries.
    void sync();
    // Whether there was a transport to mirror.
    bool mirrorTransport();
    void assign(const TransportCopy& copy);
    bool hasTrackArrays() const;
    void syncTrackLists(TransportState& transport);
    void resizeTrackLists(int64_t count);
    void syncMaxWriteEnd();
    void syncAUSlots();

    std::weak_ptr<TransportState> transport_;
    std::shared_ptr<HalcyxBusReader> busReader_;
    // Ticks since the last refresh of the bus names and plug-in summaries.
    int64_t busSyncCounter_ = 0;
    std::shared_ptr<AUInstrumentRack> instrumentRack_;
    std::shared_ptr<AUEffectChain> inputAUChain_;
    std::shared_ptr<AUEffectChain> outputAUChain_;
    // A syncSoon() is posted and has not run.
    bool syncDue_ = false;
    // Cancelled as this object goes: a posted syncSoon() then does nothing.
    CancelToken alive_;
    // Last: destroyed first, so that no tick runs into a half-destroyed state.
    std::unique_ptr<RepeatingTimer> syncTimer_;
};

} // namespace kr
