#pragma once

#include "Audio/AudioDeviceInfo.h"
#include "Input/InputMonitor.h"
#include "Kerfin/KerfinState.h"
#include "Platform/Qt/QtWindowControl.h"
#include "Platform/Queues/Observable.h"
#include "Platform/Settings/DefaultsValue.h"
#include "State/KorvalinConfig.h"
#include "State/ShapesState.h"
#include "State/ViewTuningState.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QWidget;

namespace kr {

class ActionRegistry;
class Actions;
class AudioEngine;
class AUPluginHost;
class BindingStore;
class CloudLibrary;
class DiagServer;
class GamepadReader;
class InputChordMap;
class InputRoutingStore;
class KeyEventMonitor;
class KerfinEngine;
class LANBroadcastStore;
class LooperState;
class LV2PluginComponents;
class MIDIController;
class OSCController;
class PluginComponents;
class QtFilePanels;
class SerialQueue;
class SessionArchiver;
class SessionSnapshots;
class StartupKeyGate;
class StreamSender;
class VXWhatsNewStore;
class WindowManager;

// The application: owner of every long-lived object for the life of the
// process, and home of the start-up sequence. Start-up runs on the main
// thread; its slow steps (device enumeration, engine build, session restore,
// engine start) run on a worker and come back through the main queue, so the
// main thread never waits: the window draws, the diagnostics answer from the
// session restore on, and keys that nothing can act on yet are refused in the
// status line. Main thread only.
//
// Its members live in files named after their jobs: ownership, the stores and
// the end in KorvalinApp.cpp; the phases of start-up in StartupSequence.cpp,
// with ControllerCreation.cpp, InputLoading.cpp and StartupLagProbe.cpp; device
// changes in AudioHotSwap.cpp; the sampler's engine in SamplerEngineStart.cpp;
// windows and the root view's callbacks in KorvalinAppWindows.cpp.
class KorvalinApp {
public:
    // Work that runs off the main thread; tests hold it to step start-up.
    using BackgroundRunner = std::function<void(std::function<void()>)>;

    struct Environment {
        // Asks for microphone access and answers once; the desktop grants it.
        std::function<void(std::function<void(bool granted)>)> requestMicrophoneAccess =
            [](std::function<void(bool)> answer) { answer(true); };
        // Null: a serial queue of the application's own.
        BackgroundRunner background = nullptr;
        // The snapshot store's file and hardware work; null: its own queues.
        BackgroundRunner snapshotWork = nullptr;
        // The plug-ins to host; null: the system's LV2 plug-ins.
        PluginComponents* pluginComponents = nullptr;
    };

    static constexpr int64_t kSlotCapacity = 256;
    static constexpr const char* kOpeningAudio = "OPENING AUDIO…";
    static constexpr const char* kRestoringSession = "RESTORING SESSION…";
    static constexpr const char* kConnectingInputs = "CONNECTING INPUTS…";
    // Before the start-up status while a key pressed during start-up is refused.
    static constexpr const char* kKeyRefused = "KEY REFUSED: ";
    // While the input devices open, after start-up or a swap.
    static constexpr const char* kOpeningInputs = "OPENING INPUTS…";
    // Before "OPENING INPUTS…" when a take was refused: it would be silent.
    static constexpr const char* kTakeRefused = "TAKE REFUSED: ";

    KorvalinApp();
    explicit KorvalinApp(Environment environment);
    ~KorvalinApp();
    KorvalinApp(const KorvalinApp&) = delete;
    KorvalinApp& operator=(const KorvalinApp&) = delete;

    // State that exists before any window.
    const std::shared_ptr<LooperState> looperState;
    KerfinState kerfinState;
    ViewTuningState viewTuning;
    ShapesState shapesState;
    InputMonitor inputMonitor;

    Observable<std::optional<std::string>> audioStatus;
    bool audioWork = false;
    bool pendingAudioChange = false;
    bool kerfinOpening = false;

    // What start-up creates; windows follow them as they appear.
    Observable<AudioEngine*> audioEngine{nullptr};
    Observable<Actions*> actions{nullptr};
    Observable<MIDIController*> midiController{nullptr};
    Observable<AUPluginHost*> pluginHost{nullptr};
    Observable<ActionRegistry*> actionRegistry{nullptr};
    Observable<BindingStore*> bindingStore{nullptr};
    OSCController* oscController() const { return oscController_.get(); }
    DiagServer* diagServer() const { return diagServer_.get(); }
    StreamSender* relaySender() const { return relaySender_.get(); }
    InputChordMap* chordMap() const { return chordMap_.get(); }
    GamepadReader* gamepadReader() const { return gamepadReader_.get(); }

    // The stores made on first use.
    CloudLibrary& cloudLibrary();
    SessionSnapshots& snapshots();
    SessionArchiver& sessionArchiver();
    LANBroadcastStore& lanBroadcast();
    InputRoutingStore& inputRouting();
    // The release notes waiting to be seen; made with the main window, before
    // start-up writes "config.json".
    VXWhatsNewStore& whatsNew();

    DefaultsValue<bool> showInputRouting{"showInputRouting", false};
    DefaultsValue<bool> showLibraryPanel{"showLibraryPanel", false};
    DefaultsValue<std::string> uiMode{"uiMode", "korvalin"};
    DefaultsValue<bool> showTransportStrip{"showTransportStrip", false};

    // What the What's New store takes as the last version seen when it has
    // none stored: an earlier install leaves "config.json" behind.
    static std::optional<std::string> existingInstallVersion(
        const std::filesystem::path& folder = KorvalinConfig::bundleResourceDir());

    // Opens the audio hardware, restores the session and wires every
    // controller. Returns at once; does nothing while an engine exists or
    // start-up or a device swap runs.
    void bootstrap();
    // The main window went away while start-up runs: the engine being built
    // is torn down instead of stored, and a session restore under way stops.
    void cancelStartup();

    // Opens the window of an id (an editor's with its slot key), or raises it.
    void openWindow(const std::string& id, const std::optional<std::string>& value = std::nullopt);
    WindowManager& windows() { return *windows_; }
    // The window the file panels open over.
    void setPanelWindow(QWidget* window);
    // The main window went away: releases the audio hardware and the servers,
    // then quits.
    void shutdown();
    // The application is about to quit: saves the session and the plug-in
    // setup, once any session operation has finished.
    void willTerminate();
    // Creates and starts the sampler's engine once.
    void startKerfinEngine();
    // Removes the key monitors (the start-up's key gate too) and releases
    // every held chord key; safe before they are installed and twice.
    void stopEventMonitor();
    KeyEventMonitor* eventMonitor() const { return eventMonitor_.get(); }
    // Applies the configured devices to the running engine, or defers the
    // change to whoever ends the current blocker.
    void hotSwapAudioDevices();
    void persistInputDevices(const std::vector<std::string>& uids);

    // The sampler export of control change 118.
    void exportToKerfinFromMIDI();

    // The root view's callbacks, each inert without its target.
    // The loop, or the whole active tape, into the sampler, then its window.
    void exportToKerfin();
    // The WAV export of the active tape, which asks where.
    void saveToDisk();
    // While MIDI learn is on, the target the next message is learned for.
    void setMidiLearnTarget(const std::string& target);
    // A file into the sampler, then its window when it loaded.
    void sendSessionToKerfin(const std::filesystem::path& file);

    // The settings windows store their one field of "config.json".
    void persistViewTuning();
    void persistShapes();

private:
    struct Startup;

    // Runs work on the worker, then `then` with its result on the main queue
    // while the application lives.
    template <class Work, class Then> void inBackground(Work work, Then then);

    // The phases of start-up, each after an awaited worker step.
    void configure(std::vector<AudioDeviceInfo> devices);
    void engineBuilt(std::shared_ptr<AudioEngine> engine);
    // A tape of the session being restored is in its slot.
    void showRestoredTape(int64_t slot);
    void sessionRestored(std::shared_ptr<LV2PluginComponents> components);
    void publishActions();
    void publishEngine();
    void startEngine();
    void startDiagServer();
    void createControllers();
    void engineStarted();
    // The chord map, the action registry and the bindings.
    void wireActions();
    void wireActionsStep();
    // The game pads and the key monitors.
    void wireKeys();
    void wireKeysAndEnd();
    // Runs a step of start-up on a later turn of the event loop, so that the
    // main thread is never held long: what the window has to draw and the
    // input waiting come between.
    void onNextTurn(void (KorvalinApp::*step)());
    void endStartup();
    // After a cancelled start-up: shuts the engine being built down and ends
    // start-up; false while start-up goes on.
    bool endIfCancelled(AudioEngine& engine);
    void recordTiming(const char* label) const;
    // The status line: what start-up or a device swap does (nothing once it
    // is done), then what will not be kept when a folder cannot be written.
    void setStatus(std::optional<std::string> activity);
    // A key pressed before the key monitor exists: the status says so.
    void refuseKey();
    // The session save at the quit failed: a box says so.
    void tellSessionNotSaved();
    void startLagProbe();
    void probeLag();

    void handleDeviceListChange();
    // Turns the main queue until no track merge, snapshot operation or device
    // swap holds the transport: their steps run there.
    void letSessionOperationsFinish();
    // Stops every service that owns a thread, in reverse order of creation.
    void release();
    // A change that waited, applied now; nothing when none waits.
    void applyPendingAudioChange();
    void swapDevices(std::shared_ptr<AudioEngine> engine);
    // The swap's later steps: the engine onto the devices, then started again.
    void retargetForSwap(std::shared_ptr<AudioEngine> engine,
                         std::shared_ptr<const KorvalinConfig> config,
                         const std::vector<AudioDeviceInfo>& devices);
    void restartAfterSwap(std::shared_ptr<AudioEngine> engine,
                          std::shared_ptr<const KorvalinConfig> config,
                          const std::vector<AudioDeviceInfo>& devices);
    void endHotSwap(AudioEngine& engine);
    void followEngine(const AudioEngine& engine);
    // Offers the devices in the routing store with the engine's captures.
    void bindInputRouting(const AudioEngine& engine, const KorvalinConfig& config,
                          const std::vector<AudioDeviceInfo>& devices);
    void loadLazyInputs(const std::shared_ptr<AudioEngine>& engine, const KorvalinConfig& config);
    void inputsChanged(const AudioEngine& engine);
    // Whether the inputs a take records are live (every enabled device
    // captured, or failed); while not, the status line says so once start-up
    // or a swap is over, and a take is refused.
    void showInputReadiness(bool live);
    void refuseTake();
    // The status line while neither start-up nor a swap shows its own.
    std::optional<std::string> idleStatus() const;

    Environment environment_;
    std::unique_ptr<SerialQueue> ownBackground_;
    std::unique_ptr<SerialQueue> lagProbeQueue_;
    struct LagProbe {
        int64_t run = 0; // a new start-up's probe replaces an older one
        int passes = 0;
        double worst = 0;
    };
    LagProbe lagProbe_;
    // Results of workers come back only while the application lives.
    std::shared_ptr<KorvalinApp*> self_;

    std::unique_ptr<CloudLibrary> cloudLibrary_;
    std::unique_ptr<SessionSnapshots> snapshots_;
    std::unique_ptr<SessionArchiver> sessionArchiver_;
    std::unique_ptr<LANBroadcastStore> lanBroadcast_;
    std::unique_ptr<InputRoutingStore> inputRouting_;
    // Where the routing store reads its scenes.
    std::unique_ptr<SerialQueue> routingLoad_;
    std::unique_ptr<VXWhatsNewStore> whatsNew_;

    std::unique_ptr<Startup> startup_;
    // The status lines of the folders that start-up found it cannot write.
    std::optional<std::string> storageWarning_;
    // A device swap holds the engine's transport.
    bool swapping_ = false;
    bool startupCancelled_ = false;
    bool inputsLive_ = false;

    QtWindowControl windowControl_;
    std::unique_ptr<QtFilePanels> filePanels_;
    std::shared_ptr<AudioEngine> engine_;
    std::shared_ptr<LV2PluginComponents> pluginComponents_;
    std::unique_ptr<AUPluginHost> pluginHost_;
    std::unique_ptr<Actions> actions_;
    std::shared_ptr<MIDIController> midiController_;
    std::unique_ptr<DiagServer> diagServer_;
    std::unique_ptr<StreamSender> relaySender_;
    std::shared_ptr<OSCController> oscController_;
    std::shared_ptr<InputChordMap> chordMap_;
    std::shared_ptr<ActionRegistry> actionRegistry_;
    std::shared_ptr<BindingStore> bindingStore_;
    std::unique_ptr<GamepadReader> gamepadReader_;
    std::unique_ptr<KeyEventMonitor> eventMonitor_;
    // Refuses keys while start-up runs, until the key monitor takes over.
    std::unique_ptr<StartupKeyGate> startupKeyGate_;
    std::shared_ptr<KerfinEngine> kerfinEngine_;
    // Ends the will-terminate connection with the application.
    std::unique_ptr<QObject> quitContext_;
    // Last: windows go first, while what they show still exists.
    std::unique_ptr<WindowManager> windows_;
};

} // namespace kr
