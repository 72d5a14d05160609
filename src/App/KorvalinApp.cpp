#include "App/KorvalinApp.h"

#include "App/KeyEventMonitor.h"
#include "App/KorvalinAppSteps.h"
#include "App/MenuBarPruning.h"
#include "App/PrintLine.h"
#include "App/TerminationSignal.h"
#include "App/TextFocusRelease.h"
#include "App/WindowManager.h"
#include "Audio/AUPluginHost.h"
#include "Audio/AudioDeviceDiscovery.h"
#include "Audio/AudioDeviceListListener.h"
#include "Audio/AudioEngine.h"
#include "Audio/DeviceInputCapture.h"
#include "Audio/StartupMetrics.h"
#include "Audio/StreamSender.h"
#include "Diag/DiagServer.h"
#include "Input/ActionRegistry.h"
#include "Input/ActionTable.h"
#include "Input/BindingStore.h"
#include "Input/GamepadReader.h"
#include "Input/InputChordMap.h"
#include "Input/InputMapperHost.h"
#include "Kerfin/ExportActiveTapeToKerfin.h"
#include "Kerfin/KerfinEngine.h"
#include "Kit/KorvalinReleases.h"
#include "Kit/VXWhatsNewStore.h"
#include "KorvalinMode/KRSnapshot.h"
#include "Library/CloudLibrary.h"
#include "Library/SessionSnapshots.h"
#include "MIDI/ApplyBindings.h"
#include "MIDI/MIDIController.h"
#include "OSC/OSCController.h"
#include "Platform/AudioHardware.h"
#include "Platform/DecimalText.h"
#include "Platform/LV2PluginComponents.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialQueue.h"
#include "Platform/UserDefaults.h"
#include "State/Actions.h"
#include "State/InputRoutingStore.h"
#include "State/LANBroadcastStore.h"
#include "State/LooperState.h"
#include "State/ResourceReport.h"
#include "State/SessionArchiver.h"
#include "State/SessionPersistence.h"
#include "Theme/KorvalinFonts.h"
#include "Views/QtFilePanels.h"

#include <QApplication>
#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <utility>

namespace kr {

KorvalinApp::KorvalinApp() : KorvalinApp(Environment{}) {
}

KorvalinApp::KorvalinApp(Environment environment)
    : looperState(std::make_shared<LooperState>()), environment_(std::move(environment)),
      self_(std::make_shared<KorvalinApp*>(this)),
      windows_(std::make_unique<WindowManager>(*this)) {
    if (!environment_.background) {
        ownBackground_ = std::make_unique<SerialQueue>("korvalin.startup");
        environment_.background = [queue = ownBackground_.get()](std::function<void()> work) {
            queue->post(std::move(work));
        };
    }
    KorvalinFonts::registerAll();
    KRSnapshot::runIfRequested();
    environment_.requestMicrophoneAccess([](bool granted) {
        if (!granted) printLine("Warning: microphone access denied");
    });
}

KorvalinApp::~KorvalinApp() {
    windows_.reset();
    // No worker result reaches a half-destroyed application; a start-up
    // waiting for a worker ends here.
    self_.reset();
    if (ownBackground_) ownBackground_->stop();
    if (lagProbeQueue_) lagProbeQueue_->stop();
    // A device swap's remaining steps were dropped with self_: its hold on the
    // transport ends here, or the release below would wait for it forever.
    pendingAudioChange = false;
    if (swapping_) endHotSwap(*engine_);
    release();
    if (WindowControl::installed() == &windowControl_) WindowControl::install(nullptr);
    if (InputMapperHost::shared().registry == actionRegistry_.get()) InputMapperHost::shared() = {};
}

std::optional<std::string>
KorvalinApp::existingInstallVersion(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::exists(folder / KorvalinConfig::kFileName, error)) return "1.0.0";
    return std::nullopt;
}

CloudLibrary& KorvalinApp::cloudLibrary() {
    if (!cloudLibrary_) cloudLibrary_ = std::make_unique<CloudLibrary>();
    return *cloudLibrary_;
}

SessionSnapshots& KorvalinApp::snapshots() {
    if (!snapshots_)
        snapshots_ = std::make_unique<SessionSnapshots>(std::nullopt, environment_.snapshotWork);
    return *snapshots_;
}

SessionArchiver& KorvalinApp::sessionArchiver() {
    if (!sessionArchiver_) sessionArchiver_ = std::make_unique<SessionArchiver>(MainQueue::main());
    return *sessionArchiver_;
}

LANBroadcastStore& KorvalinApp::lanBroadcast() {
    if (!lanBroadcast_) lanBroadcast_ = std::make_unique<LANBroadcastStore>();
    return *lanBroadcast_;
}

InputRoutingStore& KorvalinApp::inputRouting() {
    if (!inputRouting_)
        inputRouting_ = std::make_unique<InputRoutingStore>(UserDefaults::standard());
    return *inputRouting_;
}

VXWhatsNewStore& KorvalinApp::whatsNew() {
    if (!whatsNew_)
        whatsNew_ = std::make_unique<VXWhatsNewStore>(
            std::vector{KorvalinReleases::current()}, UserDefaults::standard(),
            VXWhatsNew::currentVersion(), [] { return existingInstallVersion(); });
    return *whatsNew_;
}

void KorvalinApp::recordTiming(const char* label) const {
    StartupMetrics::record(timingLine(label, secondsSince(startup_->t0)),
                           std::string_view(label) == "begin");
}

// ---- phase 1: opening

void KorvalinApp::bootstrap() {
    if (audioEngine.get() || audioWork) return;
    audioWork = true;
    startupCancelled_ = false;
    audioStatus = std::string(kOpeningAudio);
    startup_ = std::make_unique<Startup>();
    recordTiming("begin");
    startLagProbe();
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
    KorvalinConfig& config = startup.config = KorvalinConfig::load();
    if (config.inputChannel != 0) {
        config.inputChannel = 0;
        config.save();
    }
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
    installAudioDeviceListListener([weak = std::weak_ptr<KorvalinApp*>(self_)] {
        if (auto self = weak.lock()) (*self)->handleDeviceListChange();
    });
    viewTuning.apply(config.viewTuning);
    shapesState.apply(config.shapes);

    const auto inputID = resolve(config.inputDeviceUID, startup.devices);
    const auto outputID = resolve(config.outputDeviceUID, startup.devices);
    const std::vector<std::string> enabled = configuredInputUIDs(config);
    std::map<std::string, std::string> opening;
    for (const std::string& uid : enabled)
        opening.emplace(uid, "Opening input…");
    inputRouting().attach({}, startup.devices, enabled, opening);
    inputRouting().onDeviceSelection = [this](const std::vector<std::string>& uids) {
        persistInputDevices(uids);
    };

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
    if (startupCancelled_) {
        engine->shutdown();
        endStartup();
        return;
    }
    recordTiming("output prepared");
    const KorvalinConfig& config = startup_->config;
    TransportState& transport = *engine->transport();
    {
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
    audioStatus = std::string(kRestoringSession);
    startup_->engine = std::move(engine);
    inBackground(
        [engine = startup_->engine] {
            SessionPersistence::restore(*engine->transport(), engine->tapeSlots());
            return true;
        },
        [](KorvalinApp& app, bool) { app.sessionRestored(); });
}

// ---- phase 4: objects and controllers

void KorvalinApp::sessionRestored() {
    recordTiming("session restored");
    const KorvalinConfig& config = startup_->config;
    const std::shared_ptr<AudioEngine>& engine = startup_->engine;

    actions_ = std::make_unique<Actions>(*engine->transport(), engine->tapeSlots(), kSlotCapacity);
    actions_->autoLoopOnFirstRecord = config.autoLoopOnFirstRecord;
    LooperState& state = *looperState;
    state.autoLoopOnFirstRecord = config.autoLoopOnFirstRecord;
    state.oscOutEnabled = config.oscOutEnabled;
    state.oscOutHost = config.oscOutHost;
    state.oscOutPort = config.oscOutPort;

    PluginComponents* components = environment_.pluginComponents;
    if (!components) {
        pluginComponents_ = std::make_unique<LV2PluginComponents>();
        components = pluginComponents_.get();
    }
    pluginHost_ = std::make_unique<AUPluginHost>(*components, MainQueue::main(),
                                                 engine->sampleRate(), config.bufferSize);
    if (!filePanels_) filePanels_ = std::make_unique<QtFilePanels>();
    kerfinState.filePanels = filePanels_.get();
    actions_->attach({.audioEngine = engine.get(),
                      .pluginHost = pluginHost_.get(),
                      .instrumentRack = &engine->instrumentRack(),
                      .inputAUChain = &engine->inputAUChain(),
                      .outputAUChain = &engine->outputAUChain(),
                      .filePanels = filePanels_.get()});
    pluginHost = pluginHost_.get();
    snapshots().engine = engine.get();
    snapshots().actions = actions_.get();
    actions = actions_.get();
    lanBroadcast().attach(*engine);
    engine_ = engine;
    audioEngine = engine.get();
    bindInputRouting(*engine, config, startup_->devices);
    actions_->restoreAUPlugins(config.auPlugins);
    TerminationSignal::install();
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
    inBackground(
        [engine] {
            engine->start();
            return true;
        },
        [](KorvalinApp& app, bool) { app.engineStarted(); });
}

// ---- phase 5: inputs, actions and bindings

void KorvalinApp::engineStarted() {
    const KorvalinConfig& config = startup_->config;
    AudioEngine& engine = *engine_;
    bindInputRouting(engine, config, startup_->devices);
    followEngine(engine);
    recordTiming("audio ready");
    loadLazyInputs(engine_, config);
    kerfinState.onRequireEngine = [this] { startKerfinEngine(); };
    wireInput();
    endStartup();
}

// Runs after the last step and after a cancelled engine build only.
void KorvalinApp::endStartup() {
    audioWork = false;
    audioStatus = std::nullopt;
    startup_.reset();
    applyPendingAudioChange();
}

// ---- the end

void KorvalinApp::shutdown() {
    if (audioWork) cancelStartup();
    if (engine_) engine_->shutdown();
    if (kerfinEngine_) kerfinEngine_->disposeUnit();
    kerfinState.setEngine(nullptr);
    if (oscController_) oscController_->stop();
    if (diagServer_) diagServer_->stop();
    stopEventMonitor();
    QApplication::quit();
}

void KorvalinApp::letSessionOperationsFinish() {
    if (!engine_ || !QCoreApplication::instance()) return;
    TransportState& transport = *engine_->transport();
    while (transport.sessionOperationRunning() || (snapshots_ && snapshots_->busy().get())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void KorvalinApp::willTerminate() {
    if (!engine_) return;
    // The save copies the tapes directly: nothing may write them meanwhile.
    letSessionOperationsFinish();
    if (engine_->isRunning()) engine_->shutdown();
    SessionPersistence::save(*engine_->transport(), engine_->tapeSlots());
    if (!actions_) return;
    KorvalinConfig config = KorvalinConfig::load();
    config.auPlugins = actions_->currentAUConfig();
    config.save();
}

void KorvalinApp::release() {
    quitContext_.reset();
    stopEventMonitor();
    gamepadReader_.reset();
    if (oscController_) oscController_->stop();
    oscController_.reset();
    relaySender_.reset();
    if (diagServer_) diagServer_->stop();
    diagServer_.reset();
    midiController_.reset();
    letSessionOperationsFinish();
    if (engine_) engine_->shutdown();
    if (kerfinEngine_) kerfinEngine_->disposeUnit();
    kerfinState.setEngine(nullptr);
    kerfinEngine_.reset();
    // The host's units go once the render has let go of them, before the
    // controller whose loads complete into it.
    pluginHost_.reset();
    actions_.reset();
}

} // namespace kr
