/*
 * Opens the input devices in the background and keeps routing, readiness and status in step with
 * them. loadLazyInputs marks the inputs as not live and queues the loading; each change the engine
 * announces is posted to the main queue and lands in inputsChanged, which binds the routing again
 * and works out whether all inputs have settled. A device choice made in the routing store comes
 * back through persistInputDevices, which saves it and asks for a swap.
 */
#include "App/KorvalinAppSteps.h"
#include "Audio/AudioEngine.h"
#include "Audio/DeviceInputCapture.h"
#include "Platform/Audio/AudioHardware.h"
#include "State/Actions.h"
#include "State/InputRoutingStore.h"
#include "State/LooperState.h"

#include <algorithm>

namespace kr {

namespace {

// The enabled input devices: the configured ones, else the system's default
// input, else none.
std::vector<std::string> enabledInputUIDs(const KorvalinConfig& config) {
    // A list that is set but empty still counts as configured, so switching off every input does
    // not bring the default input back.
    if (config.inputDeviceUIDs || config.inputDeviceUID) return configuredInputUIDs(config);
    AudioHardware& hardware = AudioHardware::system();
    if (const auto input = hardware.defaultDevice(AudioScope::input))
        if (const auto uid = hardware.uid(*input)) return {*uid};
    return {};
}

// Every enabled device has its capture or has failed: none is still opening.
bool inputsSettled(const AudioEngine& engine, const std::vector<std::string>& enabled) {
    const auto errors = engine.inputErrors();
    const auto captures = engine.inputCaptures();
    // The error map also carries the "still opening" mark, so it is asked before the captures.
    // With A captured and B marked kOpeningInput the answer is false; once B has a capture or
    // another error it is true. With no device enabled it is true at once.
    return std::ranges::all_of(enabled, [&](const std::string& uid) {
        if (const auto error = errors.find(uid); error != errors.end())
            return error->second != AudioEngine::kOpeningInput;
        return std::ranges::any_of(captures, [&](const auto& c) { return c->device().uid == uid; });
    });
}

} // namespace

void KorvalinApp::persistInputDevices(const std::vector<std::string>& uids) {
    KorvalinConfig config = KorvalinConfig::load();
    std::vector<std::string> previous = configuredInputUIDs(config);
    // With nothing configured, the captures in use stand for the old choice, so picking exactly
    // those devices saves the list without a swap. Order counts in the comparison below: A, B
    // against B, A is a change.
    if (!config.inputDeviceUIDs && !config.inputDeviceUID && engine_)
        for (const auto& capture : engine_->inputCaptures())
            previous.push_back(capture->device().uid);
    config.inputDeviceUIDs = uids;
    // Saved before the swap is asked for, because swapDevices reads the configuration from
    // storage.
    config.save();
    if (previous != uids) hotSwapAudioDevices();
}

void KorvalinApp::bindInputRouting(const AudioEngine& engine, const KorvalinConfig& config,
                                   const std::vector<AudioDeviceInfo>& devices) {
    const auto captures = engine.inputCaptures();
    const auto errors = engine.inputErrors();
    inputRouting().attach(captures, devices, enabledInputUIDs(config), errors);
    inputRouting().onDeviceSelection = [this](const std::vector<std::string>& uids) {
        persistInputDevices(uids);
    };
}

// Returns at once: the captures come one by one, each announced through the
// engine's input-change callback.
void KorvalinApp::loadLazyInputs(const std::shared_ptr<AudioEngine>& engine,
                                 const KorvalinConfig& config) {
    showInputReadiness(false);
    // The same callback for the engine's whole life: set once, before any load
    // task can read it.
    if (!engine->onInputsChanged)
        engine->onInputsChanged = [weakEngine = std::weak_ptr(engine),
                                   weakApp = std::weak_ptr(self_)] {
            // Both references are weak: the engine keeps this callback, and a strong one to itself
            // would keep it alive for good. The work is posted because the news may come from a
            // load task, while the application is handled on the main queue.
            MainQueue::main().post([weakEngine, weakApp] {
                const auto self = weakApp.lock();
                const auto engine = weakEngine.lock();
                // News from an engine that has since been replaced is dropped.
                if (self && engine && engine == (*self)->engine_) (*self)->inputsChanged(*engine);
            });
        };
    environment_.background(
        [weakEngine = std::weak_ptr(engine), engineConfig = config.audioEngineConfig()] {
            const auto defaultInput = AudioHardware::system().defaultDevice(AudioScope::input);
            // The engine is locked when the job runs, not when it is queued: a waiting job does
            // not keep it alive, a running one does.
            if (const auto engine = weakEngine.lock())
                engine->loadInputs(engineConfig,
                                   defaultInput ? std::optional(*defaultInput) : std::nullopt);
        });
}

void KorvalinApp::inputsChanged(const AudioEngine& engine) {
    // Read afresh, since the enabled devices may have changed after the loading began.
    const KorvalinConfig config = KorvalinConfig::load();
    bindInputRouting(engine, config, looperState->audioInputDevices.get());
    followEngine(engine);
    showInputReadiness(inputsSettled(engine, enabledInputUIDs(config)));
}

void KorvalinApp::showInputReadiness(bool live) {
    inputsLive_ = live;
    if (actions_) actions_->setInputsLive(live);
    // Start-up and a swap show their own status, and idleStatus() when they end.
    if (!audioWork) setStatus(idleStatus());
}

std::optional<std::string> KorvalinApp::idleStatus() const {
    // Without a running engine there is nothing to wait for, so "opening inputs" shows only while
    // the engine runs and its inputs are not yet live.
    if (inputsLive_ || !engine_ || !engine_->isRunning()) return std::nullopt;
    return kOpeningInputs;
}

void KorvalinApp::refuseTake() {
    setStatus(std::string(kTakeRefused) + kOpeningInputs);
}

} // namespace kr
