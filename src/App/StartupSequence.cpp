/*
 * Brings the audio side up in a chain of short steps, from listing the devices to wiring the keys.
 * Slow work goes through inBackground, which hands its result to the next step; steps that make
 * views rebuild follow each other through onNextTurn. What the steps share (devices,
 * configuration, engine, cancel token) lives in startup_, made by bootstrap and dropped by
 * endStartup. A cancel only sets a flag and the token: the steps that call endIfCancelled first
 * then shut the engine down and end the chain.
 */
#include "App/KorvalinAppSteps.h"
#include "App/MenuBarPruning.h"
#include "App/PrintLine.h"
#include "App/StartupKeyGate.h"
#include "App/StorageCheck.h"
#include "App/TerminationSignal.h"
#include "Audio/AUPluginHost.h"
#include "Audio/AudioDeviceListListener.h"
#include "Audio/AudioEngine.h"
#include "Audio/StartupMetrics.h"
#include "Library/SessionSnapshots.h"
#include "Platform/Plugins/LV2PluginComponents.h"
#include "Platform/Settings/UserDefaults.h"
#include "State/Actions.h"
#include "State/InputRoutingStore.h"
#include "State/LANBroadcastStore.h"
#include "State/LooperState.h"
#include "State/ResourceReport.h"
#include "State/SessionPersistence.h"
#include "Views/Controls/QtFilePanels.h"

#include <QApplication>
#include <algorithm>
#include <map>

namespace kr {

// Reads the start time from startup_, so it can be called only between bootstrap making it and
// endStartup dropping it.
void KorvalinApp::recordTiming(const char* label) const {
    StartupMetrics::record(timingLine(label, secondsSince(startup_->t0)),
                           std::string_view(label) == "begin");
}

// ---- phase 1: opening

void KorvalinApp::bootstrap() {
    // The main window calls this on show, so it may come again: nothing happens while a start-up
    // runs or once an engine is published.
    if (audioEngine.get() || audioWork) return;
    audioWork = true;
    // endStartup leaves the flag set after a cancel; without this reset the next start-up would
    // end at its first check.
    startupCancelled_ = false;
    // From the first status on, the window says what a folder it cannot write will not keep.
    storageWarning_ = StorageCheck::warning(KorvalinConfig::bundleResourceDir(),
                                            UserDefaults::standard().file().parent_path());
    setStatus(kOpeningAudio);
    startup_ = std::make_unique<Startup>();
    recordTiming("begin");
    startLagProbe();
    // With an event monitor already there no gate is needed. Otherwise the gate answers keys with
    // refuseKey until endStartup drops it.
    if (!eventMonitor_) startupKeyGate_ = std::make_unique<StartupKeyGate>([this] { refuseKey(); });
    pruneMenuBar();
    inBackground([] { return enumerateAudioDevices(); },
                 [](KorvalinApp& app, std::vector<AudioDeviceInfo> devices) {
                     app.configure(std::move(devices));
                 });
}

// ---- phase 2: configuration and devices

void KorvalinApp::configure(std::vector<AudioDeviceInfo> devices) {
    Startup& startup = *startup_;
    startup.devices = std::move(devices);
    writeResources(startup.devices);
    // The reference is to startup_'s own copy, so the changes made below are what the later steps
    // read.
    KorvalinConfig& config = startup.config = KorvalinConfig::load();
    // Start-up accepts input channel 0 only: a stored 3 becomes 0 here and in the saved
    // configuration. The save comes before the mapping lists are emptied, so it works from the
    // configuration as loaded.
    if (config.inputChannel != 0) {
        config.inputChannel = 0;
        config.save();
    }
    // The MIDI controller loads its own: no second copy of a user's million mappings.
    config.midiMappings = std::vector<MIDIMapping>();
    config.kerfinMidiMappings = std::vector<MIDIMapping>();
    printLine("Config: sampleRate=" + decimalText(config.sampleRate) +
              ", bufferSize=" + std::to_string(config.bufferSize) +
              ", tape=" + decimalText(config.tapeLengthSeconds) +
              "s, inputCh=" + std::to_string(config.inputChannel));

    LooperState& state = *looperState;
    state.tapeLengthSeconds = config.tapeLengthSeconds;
    state.audioInputDevices = devicesWith(startup.devices, &AudioDeviceInfo::hasInput);
    state.audioOutputDevices = devicesWith(startup.devices, &AudioDeviceInfo::hasOutput);
    state.inputDeviceUID = config.inputDeviceUID;
    state.outputDeviceUID = config.outputDeviceUID;
    state.bufferSize = config.bufferSize;
    // The listener can outlive the application object. It holds a weak pointer to self_, so a
    // device change after that object is gone does nothing.
    installAudioDeviceListListener([weak = std::weak_ptr<KorvalinApp*>(self_)] {
        if (auto self = weak.lock()) (*self)->handleDeviceListChange();
    });
    viewTuning.apply(config.viewTuning);
    shapesState.apply(config.shapes);

    const auto inputID = resolve(config.inputDeviceUID, startup.devices);
    const auto outputID = resolve(config.outputDeviceUID, startup.devices);
    const std::vector<std::string> enabled = configuredInputUIDs(config);
    // No engine exists yet, so each enabled input is attached with the opening message. A UID that
    // is listed twice gets one entry.
    std::map<std::string, std::string> opening;
    for (const std::string& uid : enabled)
        opening.emplace(uid, AudioEngine::kOpeningInput);
    inputRouting().attach({}, startup.devices, enabled, opening);
    inputRouting().onDeviceSelection = [this](const std::vector<std::string>& uids) {
        persistInputDevices(uids);
    };

    // The work gets its own copies of the configuration and device IDs, so it never reaches into
    // startup_ from another thread.
    inBackground(
        [engineConfig = config.audioEngineConfig(), inputID, outputID] {
            return std::make_shared<AudioEngine>(engineConfig, inputID, outputID);
        },
        [](KorvalinApp& app, std::shared_ptr<AudioEngine> engine) {
            app.engineBuilt(std::move(engine));
        });
}

// ---- phase 3: engine built

void KorvalinApp::engineBuilt(std::shared_ptr<AudioEngine> engine) {
    // The engine comes in as a parameter because startup_ does not hold it yet. On a cancel it is
    // shut down here, and startup_ is gone when the call returns.
    if (endIfCancelled(*engine)) return;
    recordTiming("output prepared");
    const KorvalinConfig& config = startup_->config;
    TransportState& transport = *engine->transport();
    {
        // The transport is locked for each group of writes and released between them, so the
        // looper state is written without the lock held.
        std::lock_guard guard(transport);
        transport.linearInterp = config.linearInterp;
    }
    looperState->export16Bit = config.export16Bit;
    {
        std::lock_guard guard(transport);
        transport.cleanStack = config.cleanStack;
        transport.busInputEnabled = config.busInputEnabled;
        transport.midiTriggerMode = midiTriggerModeFromRaw(config.midiTriggerMode);
    }
    setStatus(kRestoringSession);
    startDiagServer();
    // From here on startup_ keeps the engine alive, and showRestoredTape can find it. The
    // parameter is empty after the move.
    startup_->engine = std::move(engine);
    // The restore calls this off the main thread, so it only posts the slot number to the main
    // queue, where the looper state is changed.
    const auto tapeLoaded = [weak = std::weak_ptr<KorvalinApp*>(self_)](int64_t slot) {
        MainQueue::main().post([weak, slot] {
            if (auto self = weak.lock()) (*self)->showRestoredTape(slot);
        });
    };
    // The engine is captured as a shared pointer and so lives until the restore returns. The
    // copied token lets cancelStartup reach a restore that is already running. Whether to make
    // plug-in components is decided before the work leaves this thread.
    inBackground(
        [engine = startup_->engine, cancel = startup_->cancel,
         ownComponents = !environment_.pluginComponents, tapeLoaded] {
            SessionPersistence::restore(*engine->transport(), engine->tapeSlots(), std::nullopt,
                                        SessionPersistence::UnrestoredFiles::setAside, cancel,
                                        tapeLoaded);
            // The plug-in catalogue reads the system's plug-in folders: off the main thread.
            return ownComponents ? std::make_shared<LV2PluginComponents>() : nullptr;
        },
        [](KorvalinApp& app, std::shared_ptr<LV2PluginComponents> components) {
            app.sessionRestored(std::move(components));
        });
}

// The stage draws the tracks as their tapes come back, from the engine's
// table, before the looper state follows the transport. Its view spans what
// they hold recorded, as after the first sync: over the whole tape, each
// lane's first frame would read minutes of audio.
void KorvalinApp::showRestoredTape(int64_t slot) {
    // A posted call may arrive late, after a cancel or after endStartup dropped startup_; the tape
    // is then not shown.
    if (!startup_ || !startup_->engine || startupCancelled_) return;
    LooperState& state = *looperState;
    state.tapeSlots = &startup_->engine->tapeSlots();
    // The span only grows: with 48000 there already, a tape that ends at 30000 leaves it at 48000,
    // and one that ends at 60000 raises it.
    if (const auto tape = state.tapeSlots.get()->tape(slot))
        state.syncedMaxWriteEnd = std::max(state.syncedMaxWriteEnd.get(), tape->writeEnd());
    // The remainder is the track's index within its group of slots, and adding 1 turns it into a
    // count. If the capacity were 8, slot 10 would give 10 % 8 + 1 = 3, so at least three tracks
    // are shown.
    const int64_t tracks = slot % TapeSlots::kSlotCapacity + 1;
    if (tracks > state.trackCount.get()) state.trackCount = tracks;
}

// ---- phase 4: objects and controllers

void KorvalinApp::sessionRestored(std::shared_ptr<LV2PluginComponents> components) {
    // A restore cut short must never be saved over the session on disk.
    if (endIfCancelled(*startup_->engine)) return;
    recordTiming("session restored");
    const KorvalinConfig& config = startup_->config;
    const std::shared_ptr<AudioEngine>& engine = startup_->engine;

    actions_ = std::make_unique<Actions>(*engine->transport(), engine->tapeSlots(), kSlotCapacity);
    actions_->autoLoopOnFirstRecord = config.autoLoopOnFirstRecord;
    actions_->setInputsLive(inputsLive_);
    actions_->onTakeRefused = [this] { refuseTake(); };
    LooperState& state = *looperState;
    state.autoLoopOnFirstRecord = config.autoLoopOnFirstRecord;
    state.oscOutEnabled = config.oscOutEnabled;
    state.oscOutHost = config.oscOutHost;
    state.oscOutPort = config.oscOutPort;

    // Null means the environment brings its own components. In the other case the background work
    // has made one, so the dereference below has an object.
    if (components) pluginComponents_ = std::move(components);
    PluginComponents& hosted =
        environment_.pluginComponents ? *environment_.pluginComponents : *pluginComponents_;
    pluginHost_ = std::make_unique<AUPluginHost>(hosted, MainQueue::main(), engine->sampleRate(),
                                                 config.bufferSize);
    // Panels that were set before start-up are kept.
    if (!filePanels_) filePanels_ = std::make_unique<QtFilePanels>();
    kerfinState.filePanels = filePanels_.get();
    // The actions get plain pointers into the engine and the host. startup_ keeps the engine alive
    // until publishEngine stores it in engine_.
    actions_->attach({.audioEngine = engine.get(),
                      .pluginHost = pluginHost_.get(),
                      .instrumentRack = &engine->instrumentRack(),
                      .inputAUChain = &engine->inputAUChain(),
                      .outputAUChain = &engine->outputAUChain(),
                      .filePanels = filePanels_.get(),
                      .looperState = looperState.get()});
    // Windows subscribe to this value and rebuild when it changes, so it is set after the host has
    // been attached to the actions.
    pluginHost = pluginHost_.get();
    snapshots().engine = engine.get();
    snapshots().actions = actions_.get();
    // The views that follow the actions and the engine rebuild on their news:
    // each on a turn of its own, with the window drawn between.
    onNextTurn(&KorvalinApp::publishActions);
}

void KorvalinApp::publishActions() {
    // Other events run between two turns, a cancel among them, so each turn checks again before it
    // touches the engine.
    if (endIfCancelled(*startup_->engine)) return;
    actions = actions_.get();
    onNextTurn(&KorvalinApp::publishEngine);
}

void KorvalinApp::publishEngine() {
    if (endIfCancelled(*startup_->engine)) return;
    const std::shared_ptr<AudioEngine>& engine = startup_->engine;
    lanBroadcast().attach(*engine);
    // Ownership moves to engine_ before the plain pointer is published, so whoever follows
    // audioEngine finds an engine that outlives startup_.
    engine_ = engine;
    audioEngine = engine.get();
    onNextTurn(&KorvalinApp::startEngine);
}

void KorvalinApp::startEngine() {
    if (endIfCancelled(*startup_->engine)) return;
    const KorvalinConfig& config = startup_->config;
    const std::shared_ptr<AudioEngine>& engine = startup_->engine;
    LooperState& state = *looperState;
    // Bound before the engine starts; engineStarted binds again once it runs.
    bindInputRouting(*engine, config, startup_->devices);
    actions_->restoreAUPlugins(config.auPlugins);
    TerminationSignal::install();
    // The context object ties the connection to its own life: once it is destroyed, aboutToQuit no
    // longer calls willTerminate.
    quitContext_ = std::make_unique<QObject>();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, quitContext_.get(),
                     [this] { willTerminate(); });
    state.mcuInputName = config.mcuInputName;
    state.mcuOutputName = config.mcuOutputName;
    createControllers();

    // The engine owns these by value; the sync shares the engine's life.
    state.startSync(engine->transport(), engine->tapeSlots(), kSlotCapacity,
                    std::shared_ptr<HalcyxBusReader>(engine, &engine->busReader()),
                    std::shared_ptr<AUInstrumentRack>(engine, &engine->instrumentRack()),
                    std::shared_ptr<AUEffectChain>(engine, &engine->inputAUChain()),
                    std::shared_ptr<AUEffectChain>(engine, &engine->outputAUChain()));
    // The true returned is only there to have a result to hand over; the callback ignores it.
    inBackground(
        [engine] {
            engine->start();
            return true;
        },
        [](KorvalinApp& app, bool) { app.engineStarted(); });
}

// ---- phase 5: inputs, actions and bindings

void KorvalinApp::engineStarted() {
    // This step makes no cancel check; a cancel during the engine's start takes effect in
    // wireActionsStep, on the next turn.
    const KorvalinConfig& config = startup_->config;
    AudioEngine& engine = *engine_;
    bindInputRouting(engine, config, startup_->devices);
    followEngine(engine);
    recordTiming("audio ready");
    loadLazyInputs(engine_, config);
    kerfinState.onRequireEngine = [this] { startKerfinEngine(); };
    onNextTurn(&KorvalinApp::wireActionsStep);
}

void KorvalinApp::wireActionsStep() {
    if (endIfCancelled(*engine_)) return;
    wireActions();
    onNextTurn(&KorvalinApp::wireKeysAndEnd);
}

// The key monitor takes over from the start-up's key gate in one step.
void KorvalinApp::wireKeysAndEnd() {
    if (endIfCancelled(*engine_)) return;
    wireKeys();
    endStartup();
}

// Each step posts only its successor, so they run one at a time and in order. A step whose
// application object has gone is dropped.
void KorvalinApp::onNextTurn(void (KorvalinApp::*step)()) {
    MainQueue::main().postAfter(MainQueue::Duration::zero(),
                                [weak = std::weak_ptr<KorvalinApp*>(self_), step] {
                                    if (auto self = weak.lock()) ((**self).*step)();
                                });
}

// With both an activity and a storage warning the status has two lines; with one of them it shows
// that one, and with neither it is cleared.
void KorvalinApp::setStatus(std::optional<std::string> activity) {
    if (activity && storageWarning_)
        audioStatus = *activity + "\n" + *storageWarning_;
    else
        audioStatus = activity ? activity : storageWarning_;
}

void KorvalinApp::refuseKey() {
    const std::optional<std::string>& status = audioStatus.get();
    // The prefix is added once, however many keys are pressed. The next setStatus replaces the
    // whole text and so removes it.
    if (status && !status->starts_with(kKeyRefused)) audioStatus = kKeyRefused + *status;
}

// Ends nothing by itself: the token reaches a running restore, and the flag is seen by the next
// step that checks it. Without a running start-up only the flag is set, and bootstrap clears it.
void KorvalinApp::cancelStartup() {
    startupCancelled_ = true;
    if (startup_) startup_->cancel.cancel();
}

// After true the caller must return at once: startup_ is gone, and with it references to its
// configuration and perhaps the engine.
bool KorvalinApp::endIfCancelled(AudioEngine& engine) {
    if (!startupCancelled_) return false;
    engine.shutdown();
    // The stage may show the tapes of the restore: not once their engine goes.
    if (looperState->tapeSlots.get() == &engine.tapeSlots()) looperState->tapeSlots = nullptr;
    // Comes last because startup_ may hold the last reference to the engine used above.
    endStartup();
    return true;
}

// Runs after the last step and after a cancelled start-up only.
void KorvalinApp::endStartup() {
    audioWork = false;
    setStatus(idleStatus());
    startupKeyGate_.reset();
    startup_.reset();
    // Comes when audioWork is already false and startup_ is gone, so the change meets a finished
    // start-up.
    applyPendingAudioChange();
}
} // namespace kr
