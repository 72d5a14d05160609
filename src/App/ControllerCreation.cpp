/*
 * Creates the controllers the start-up configuration asks for and joins them to the actions,
 * bindings and keys. The order of calls matters: createControllers needs the engine and the
 * actions, wireActions hands the registry and bindings to the MIDI and OSC controllers made there,
 * and wireKeys takes the chord map that wireActions made. The diagnostics server needs just the
 * configuration and the looper state, so it can come first. Members with a trailing underscore own
 * the objects; midiController, actionRegistry and bindingStore publish plain pointers to them.
 */
#include "App/KeyEventMonitor.h"
#include "App/KorvalinAppSteps.h"
#include "App/PrintLine.h"
#include "App/TextFocusRelease.h"
#include "Audio/AudioEngine.h"
#include "Audio/StreamSender.h"
#include "Diag/DiagServer.h"
#include "Input/ActionRegistry.h"
#include "Input/ActionTable.h"
#include "Input/BindingStore.h"
#include "Input/GamepadReader.h"
#include "Input/InputChordMap.h"
#include "Input/InputMapperHost.h"
#include "Kerfin/ExportActiveTapeToKerfin.h"
#include "Library/CloudLibrary.h"
#include "MIDI/ApplyBindings.h"
#include "MIDI/MIDIController.h"
#include "OSC/OSCController.h"
#include "State/Actions.h"
#include "State/LooperState.h"
#include "State/SessionArchiver.h"

namespace kr {

namespace {

StreamSender::Mode relayMode(const std::string& mode) {
    // The match is exact, and any other text, also an empty one or "Opus", means raw.
    if (mode == "opus") return StreamSender::Mode::opus;
    if (mode == "mp3") return StreamSender::Mode::mp3;
    return StreamSender::Mode::raw;
}

} // namespace

// ---- the controllers the configuration asks for

// Before the session restore, so that the state answers while the tapes load.
// A start-up begun again after a cancelled one keeps the server it made.
void KorvalinApp::startDiagServer() {
    const KorvalinConfig& config = startup_->config;
    // Port 0 turns the server off, even when diagEnabled is set.
    if (diagServer_ || !config.diagEnabled || config.diagPort == 0) return;
    diagServer_ = std::make_unique<DiagServer>(config.diagPort, looperState);
    diagServer_->start();
}

void KorvalinApp::createControllers() {
    const KorvalinConfig& config = startup_->config;
    AudioEngine& engine = *engine_;

    midiController_ = std::make_shared<MIDIController>(*actions_, *looperState);
    // Everything the controller works with is set before start(), so a message that comes in at
    // once finds it in place.
    midiController_->setKerfinState(&kerfinState);
    midiController_->setInstrumentRack(&engine.instrumentRack());
    midiController_->setMonitor(&inputMonitor);
    midiController_->setOnExportToKerfin([this] { exportToKerfinFromMIDI(); });
    midiController_->start();
    midiController = midiController_.get();

    // The relay needs both the switch and an address; with either missing the engine gets no ring.
    if (config.relayEnabled && !config.relayURL.empty()) {
        relaySender_ = StreamSender::create({.enabled = true,
                                             .url = config.relayURL,
                                             .apiKey = config.relayAPIKey,
                                             .mode = relayMode(config.relayMode),
                                             .chunkMs = config.relayChunkMs,
                                             .ringMs = config.relayRingMs},
                                            engine.sampleRate());
        // A null sender means that the settings were refused. The start-up goes on without a
        // relay.
        if (relaySender_) {
            relaySender_->start();
            engine.setRelayRing(relaySender_->ring());
        } else {
            printLine("stream: invalid relay config; skipping");
        }
    }

    if (config.oscPort != 0) {
        oscController_ =
            std::make_shared<OSCController>(*actions_, config.oscPort, config.oscListenOnNetwork);
        oscController_->kerfinState = &kerfinState;
        oscController_->monitor = &inputMonitor;
        // An action or a binding heard before wireActions waits for it.
        oscController_->holdMessages();
        oscController_->start();
        // Outbound OSC hangs on this same controller, so with oscPort 0 none is attached, whatever
        // oscOutEnabled says.
        if (config.oscOutEnabled)
            oscController_->attachOutbound(config.oscOutHost, config.oscOutPort, config.oscOutHz,
                                           *looperState);
    }
}

// ---- the input: chords, actions, bindings, game pads and keys

void KorvalinApp::wireActions() {
    chordMap_ = std::make_shared<InputChordMap>();
    actionRegistry_ = std::make_shared<ActionRegistry>();
    // Installed as a process-wide pointer to a member of this application; the destructor takes it
    // out again if it is still the one installed.
    WindowControl::install(&windowControl_);
    populateActionRegistry(*actionRegistry_, *actions_, kerfinState,
                           [this](const std::string& id) { openWindow(id); });
    sessionArchiver().rescanLibrary = [this] { cloudLibrary().scan(); };
    registerSessionSaveNew(*actionRegistry_, snapshots());
    bindingStore_ = std::make_shared<BindingStore>();
    // Runs after the registry has been filled, including the save-new action, so the stored
    // bindings are applied against the full set registered here.
    loadAndApplyBindings(bindingStore_, chordMap_, actionRegistry_, midiController_);
    InputMapperHost& host = InputMapperHost::shared();
    // The shared host gets plain pointers and owns nothing. The destructor blanks it before these
    // objects go.
    host.chordMap = chordMap_.get();
    host.registry = actionRegistry_.get();
    host.store = bindingStore_.get();
    host.monitor = &inputMonitor;
    actionRegistry = actionRegistry_.get();
    if (oscController_) {
        // Registry and store are set before the held messages are let through, or those messages
        // would meet a controller without either.
        oscController_->registry = actionRegistry_.get();
        oscController_->setBindingStore(bindingStore_.get());
        oscController_->releaseMessages();
    }
    bindingStore = bindingStore_.get();
}

void KorvalinApp::wireKeys() {
    // Game pads and keyboard feed the same chord map.
    gamepadReader_ = std::make_unique<GamepadReader>(chordMap_);
    gamepadReader_->monitor = &inputMonitor;
    gamepadReader_->start();
    // The old monitor goes first: make_unique builds the new one before the assignment drops the
    // old, and for that moment two filters would see each key.
    stopEventMonitor();
    TextFocusRelease::install();
    eventMonitor_ = std::make_unique<KeyEventMonitor>(snapshots(), chordMap_, inputMonitor,
                                                      kerfinState, *looperState, midiController_);
}

// ---- control change 118

void KorvalinApp::exportToKerfinFromMIDI() {
    // The MIDI callback can come when there are no actions, and is then ignored. An export that
    // yields nothing prints nothing.
    if (!actions_) return;
    if (const auto load = exportActiveTapeToKerfin(*actions_, kerfinState))
        printLine("CC 118: exported " + std::to_string(load->length) + " samples to Kerfin (" +
                  std::to_string(load->divisions) + " divisions)");
}

} // namespace kr
