#pragma once

#include "Kerfin/KerfinBuffer.h"
#include "Kerfin/KerfinChanges.h"
#include "Kerfin/KerfinCommand.h"
#include "Kerfin/KerfinRenderSnapshot.h"
#include "Kerfin/KerfinRenderState.h"
#include "Kerfin/KerfinSections.h"
#include "Platform/Queues/Observable.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kr {

class FilePanels;
class KerfinEngine;
class RepeatingTimer;
class TapeBuffer;

// The sampler's model. Main thread, except tryRenderSnapshot() and
// applyRenderState(), which the engine's render thread calls once per cycle.
//
// `lock_` guards every value the snapshot copies, the published render
// results and activeLength. The fields the snapshot copies are read-only
// here; their writers store under the lock and notify once it is released.
class KerfinState {
public:
    static constexpr int64_t kVoiceCount = 8;
    static constexpr int64_t kMaxWaitingCommands = 32;

    KerfinState();
    ~KerfinState();
    KerfinState(const KerfinState&) = delete;
    KerfinState& operator=(const KerfinState&) = delete;

    template <class T> using Sections = Observable<KerfinSectionArray<T>>;

    // Read by the render snapshot: written only through the operations below.
    const Observable<double>& sampleRate() const { return sampleRate_; }
    const Observable<bool>& isLoaded() const { return isLoaded_; }
    const Observable<int64_t>& divisions() const { return divisions_; }
    const Observable<bool>& chokeMode() const { return chokeMode_; }
    const Observable<bool>& gateMode() const { return gateMode_; }
    const Observable<float>& outVol() const { return outVol_; }
    const Observable<bool>& muteInputOnRecord() const { return muteInputOnRecord_; }
    const Observable<float>& recordTrigger() const { return recordTrigger_; }
    const Observable<bool>& isRecordArmed() const { return isRecordArmed_; }
    const Observable<bool>& isRecording() const { return isRecording_; }
    const Observable<int64_t>& activeSection() const { return activeSection_; }
    const Observable<int64_t>& viewSection() const { return viewSection_; }
    const Observable<int64_t>& globalStart() const { return globalStart_; }
    const Observable<int64_t>& globalEnd() const { return globalEnd_; }
    const Sections<int64_t>& sectionStartOffsets() const { return sectionStartOffsets_; }
    const Sections<int64_t>& sectionEndOffsets() const { return sectionEndOffsets_; }
    const Sections<float>& sectionGain() const { return sectionGain_; }
    const Sections<int64_t>& sectionPitchSemi() const { return sectionPitchSemi_; }
    const Sections<int64_t>& sectionPitchCents() const { return sectionPitchCents_; }
    const Sections<int64_t>& sectionLoopMode() const { return sectionLoopMode_; }
    const Sections<bool>& sectionReverse() const { return sectionReverse_; }

    void setSampleRate(double rate);
    void setChokeMode(bool on);
    void setGateMode(bool on);
    void setOutVol(float volume);
    void setMuteInputOnRecord(bool on);

    // Not read by the render: set directly.
    Observable<bool> isFocused{false};
    Observable<bool> normalizeInput{true};
    Observable<bool> showHelp{false};

    // Written only by the sync from what the render published.
    Observable<int64_t> playbackHead{-1};
    Observable<std::array<int64_t, kVoiceCount>> voiceHeads{{-1, -1, -1, -1, -1, -1, -1, -1}};
    Observable<float> inputPeak{0}, inputPeakL{0}, inputPeakR{0};
    Observable<float> outputPeak{0}, outputPeakL{0}, outputPeakR{0};

    // Asks the application to build and start the engine.
    std::function<void()> onRequireEngine;

    KerfinEngine* engine() const { return engine_; }
    // Replays the commands that waited, in issue order. The application clears
    // it (nullptr) once the engine's output unit is gone.
    void setEngine(KerfinEngine* engine);
    size_t waitingCommandCount() const { return waitingCommands_.size(); }

    std::shared_ptr<KerfinBuffer> buffer() const;
    int64_t length() const; // activeLength
    double bpm() const;

    KerfinRenderSnapshot renderSnapshot() const;
    // The render thread's forms only try the lock: while it is busy the
    // snapshot is not taken (false) and the render's results are dropped.
    bool tryRenderSnapshot(KerfinRenderSnapshot& into) const;
    void applyRenderState(const KerfinRenderState& state);

    // Loading.
    void load(const TapeBuffer& tape, int64_t start, int64_t length, float playVol,
              int64_t divisions);
    bool loadFromFile(const std::filesystem::path& url, int64_t divisions);

    // Section geometry; the Locked forms expect the caller to hold lock_.
    int64_t selectedSectionIndexLocked() const;
    int64_t selectedSectionIndex() const;
    int64_t sectionStart(int64_t index) const;
    int64_t sectionEnd(int64_t index) const;
    int64_t sectionStartLocked(int64_t index) const;
    int64_t sectionEndLocked(int64_t index) const;
    float sectionGainValue(int64_t index) const;

    // Playing.
    void triggerSection(int64_t index, std::optional<int64_t> midiNote, float velocity);
    void audition(int64_t position);
    void stopAll();
    void noteOn(int64_t note, int64_t velocity);
    void noteOff(int64_t note);

    // Recording: idle -> armed -> (the engine starts the take) -> recording;
    // toggling while armed or recording ends it and loads what was recorded.
    void toggleRecordArm();
    void adjustRecordTrigger(float delta); // 0 ... 1

    // Section editing; each holds lock_ for its whole body, so a render
    // snapshot sees all or nothing of an edit.
    void multiplyDivisions();
    void divideDivisions();
    void incrementDivisions();
    void decrementDivisions();
    void resetOffsets();
    void adjustSelectedSectionGain(float delta);
    void adjustSelectedPitch(int64_t semitones, int64_t cents);
    void toggleForwardLoopSelected();
    void togglePingPongLoopSelected();
    void toggleReverseSelected();
    void scrubSectionStart(int64_t delta);
    void scrubSectionEnd(int64_t delta);
    void moveGlobalStart(int64_t delta);
    void moveGlobalEnd(int64_t delta);
    void moveGlobalWindow(int64_t delta);
    void activateSectionFromAbsolute(int64_t frame);
    void insertRegion(int64_t atAbsolute);
    void deleteRegion(int64_t atAbsolute);

    // Saves the loaded material as a 16-bit WAV file the user chooses.
    void exportToFile();
    // The application's save panel; nothing is exported without one.
    FilePanels* filePanels = nullptr;

    // Normalizing.
    // Peak to -0.1 dB through the soft clip: the whole material, every
    // section on its own peak, or the selected section. Nothing when nothing
    // is loaded.
    void normalizeFullBuffer();
    void normalizeAllRegions();
    void normalizeSelectedRegion();

    // The 60 Hz copy of what the render published into the observable values;
    // runs while the sampler window is on screen.
    static constexpr std::chrono::nanoseconds kSyncInterval{16'666'667};
    void startSync();
    void stopSync();
    bool isSyncing() const { return syncTimer_ != nullptr; }

    // Frees the replaced buffers no render cycle can still read.
    void releaseRetiredBuffers();

    // For readers that need a consistent view of the geometry.
    std::mutex& lock() const { return lock_; }

private:
    using Changes = KerfinChanges;
    // Runs body under lock_ and tells the observers it changed afterwards.
    template <class F> void edit(F&& body) {
        Changes changes;
        {
            std::lock_guard guard(lock_);
            body(changes);
        }
        changes.notify();
    }

    KerfinGrid gridLocked() const;
    KerfinRenderSnapshot renderSnapshotLocked() const;
    void send(const KerfinCommand& command);
    void replaceMaterial(std::shared_ptr<KerfinBuffer> buffer, int64_t activeLength,
                         int64_t divisions, std::optional<double> sampleRate);
    // Per-section defaults in all 32 entries, then clampSelectionLocked().
    void resetRegionStateLocked(Changes& changes);
    void clampSelectionLocked(Changes& changes);
    // Replaces each per-section array with reshape(array, its default).
    template <class Reshape> void reshapeSectionsLocked(Changes& changes, Reshape reshape);
    void setDivisionsLocked(Changes& changes, int64_t divisions);
    // Runs edit on the selected section's index when it exists.
    template <class F> void editSelected(F&& edit);
    void scrub(Sections<int64_t>& offsets, int64_t delta);
    int64_t regionIndexLocked(int64_t atAbsolute, int64_t upper) const;
    void handToEngine(const std::shared_ptr<KerfinBuffer>& buffer);
    void retire(std::shared_ptr<KerfinBuffer> buffer);
    void syncTick();
    int64_t recordFrames() const; // 30 seconds at sampleRate

    mutable std::mutex lock_;

    std::shared_ptr<KerfinBuffer> buffer_;
    Observable<double> sampleRate_{48000};
    Observable<bool> isLoaded_{false};
    Observable<int64_t> divisions_{8};
    Observable<bool> chokeMode_{true};
    Observable<bool> gateMode_{false};
    Observable<float> outVol_{1.0f};
    Observable<bool> muteInputOnRecord_{true};
    Observable<float> recordTrigger_{0.1f};
    Observable<bool> isRecordArmed_{false};
    Observable<bool> isRecording_{false};
    Observable<int64_t> activeSection_{-1};
    Observable<int64_t> viewSection_{0};
    Observable<int64_t> globalStart_{0};
    Observable<int64_t> globalEnd_{0};
    Sections<int64_t> sectionStartOffsets_;
    Sections<int64_t> sectionEndOffsets_;
    Sections<float> sectionGain_;
    Sections<int64_t> sectionPitchSemi_;
    Sections<int64_t> sectionPitchCents_;
    Sections<int64_t> sectionLoopMode_;
    Sections<bool> sectionReverse_;
    int64_t activeLength_ = 0;
    uint64_t handOverRequest_ = 0;

    // Published by the render thread.
    KerfinRenderState raw_;

    // Main thread only.
    KerfinEngine* engine_ = nullptr;
    std::vector<KerfinCommand> waitingCommands_;
    struct Retired {
        std::shared_ptr<KerfinBuffer> buffer;
        uint64_t cyclesAtRemoval;
    };
    std::vector<Retired> retired_;
    std::unique_ptr<RepeatingTimer> syncTimer_;
    // Export completions that outlive the state find it gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace kr
