/*
 * Moves the running engine over to the current audio devices. A change in the device list
 * refreshes the published lists and asks for a swap, which runs as a chain: enumerate, retarget,
 * start, finish, with the slow call of each step in the background and the next step in its
 * continuation. From the first step to endHotSwap the swap holds audioWork, swapping_ and the
 * transport's sessionOperation. A request that meets a blocker leaves just the pendingAudioChange
 * flag, so several changes in a row end in one later swap.
 */
#include "App/KorvalinAppSteps.h"
#include "App/PrintLine.h"
#include "Audio/AudioEngine.h"
#include "Library/SessionSnapshots.h"
#include "State/LooperState.h"

namespace kr {

namespace {

constexpr auto kSwapRetryInterval = std::chrono::milliseconds(100);

// Marks the transport as held by a session operation unless one holds it.
bool claimTransport(TransportState& transport) {
    // Test and set happen under one lock, or two callers could both find the flag clear and both
    // believe they hold the transport.
    std::lock_guard lock(transport);
    if (transport.sessionOperation) return false;
    transport.sessionOperation = true;
    return true;
}

} // namespace

void KorvalinApp::handleDeviceListChange() {
    // A lost output announces itself this way; a swap running follows the
    // engine when it ends.
    if (engine_ && !audioWork) followEngine(*engine_);
    inBackground([] { return enumerateAudioDevices(); },
                 [](KorvalinApp& app, std::vector<AudioDeviceInfo> devices) {
                     // A device with both directions counts in both lists: a headset and a
                     // loudspeaker print as 1 in / 2 out.
                     const auto inputs = devicesWith(devices, &AudioDeviceInfo::hasInput);
                     const auto outputs = devicesWith(devices, &AudioDeviceInfo::hasOutput);
                     app.looperState->audioInputDevices = inputs;
                     app.looperState->audioOutputDevices = outputs;
                     printLine("Audio devices changed: " + std::to_string(inputs.size()) +
                               " in / " + std::to_string(outputs.size()) + " out");
                     app.hotSwapAudioDevices();
                 });
}

void KorvalinApp::hotSwapAudioDevices() {
    if ((snapshots_ && snapshots_->busy().get()) || audioWork || !engine_) {
        pendingAudioChange = true; // whoever ends the blocker applies it
        return;
    }
    if (!claimTransport(*engine_->transport())) {
        // A restore or a merge inside the engine: nobody else ends it for us.
        pendingAudioChange = true;
        MainQueue::main().postAfter(kSwapRetryInterval, [weak = std::weak_ptr(self_)] {
            // The timer holds the application weakly, so a retry that fires after its end does
            // nothing. A retry that is refused again comes back through this branch and posts the
            // next one.
            if (auto self = weak.lock()) (*self)->applyPendingAudioChange();
        });
        return;
    }
    audioWork = true;
    swapping_ = true;
    setStatus(kConnectingInputs);
    swapDevices(engine_);
}

void KorvalinApp::applyPendingAudioChange() {
    if (!pendingAudioChange) return;
    // Cleared before the call, because a blocked hotSwapAudioDevices sets it again; clearing it
    // afterwards would lose that request.
    pendingAudioChange = false;
    hotSwapAudioDevices();
}

// The steps of one swap, each after an awaited worker step. The transport is
// held by this swap throughout, so no command changes it meanwhile.
void KorvalinApp::swapDevices(std::shared_ptr<AudioEngine> engine) {
    // Loaded once and shared as const, so every step of this swap works from the same settings
    // even if a new choice is saved meanwhile. That choice leaves a pending change and is read by
    // the next swap.
    auto config = std::make_shared<const KorvalinConfig>(KorvalinConfig::load());
    inBackground([] { return enumerateAudioDevices(); },
                 [engine, config](KorvalinApp& app, std::vector<AudioDeviceInfo> devices) {
                     app.retargetForSwap(engine, config, devices);
                 });
}

void KorvalinApp::retargetForSwap(std::shared_ptr<AudioEngine> engine,
                                  std::shared_ptr<const KorvalinConfig> config,
                                  const std::vector<AudioDeviceInfo>& devices) {
    const auto inputID = resolve(config->inputDeviceUID, devices);
    const auto outputID = resolve(config->outputDeviceUID, devices);
    inBackground(
        [engine, inputID, outputID, bufferSize = config->bufferSize] {
            engine->retargetDevices(inputID, outputID, bufferSize);
            return engine;
        },
        [config, devices](KorvalinApp& app, std::shared_ptr<AudioEngine> engine) {
            // Bound here and again after the start, since each call takes a fresh look at the
            // engine's captures and errors.
            app.bindInputRouting(*engine, *config, devices);
            app.restartAfterSwap(engine, config, devices);
        });
}

void KorvalinApp::restartAfterSwap(std::shared_ptr<AudioEngine> engine,
                                   std::shared_ptr<const KorvalinConfig> config,
                                   const std::vector<AudioDeviceInfo>& devices) {
    inBackground(
        [engine] {
            engine->start();
            return engine;
        },
        [config, devices](KorvalinApp& app, std::shared_ptr<AudioEngine> engine) {
            app.bindInputRouting(*engine, *config, devices);
            app.followEngine(*engine);
            // Comes before endHotSwap: it marks the inputs as not live while audioWork still keeps
            // the status line untouched, and endHotSwap then shows the idle status that follows
            // from it.
            app.loadLazyInputs(engine, *config);
            app.endHotSwap(*engine);
        });
}

void KorvalinApp::endHotSwap(AudioEngine& engine) {
    // All three holds are dropped before the pending change is applied, or the next swap would be
    // blocked by this one.
    swapping_ = false;
    {
        std::lock_guard lock(*engine.transport());
        engine.transport()->sessionOperation = false;
    }
    audioWork = false;
    setStatus(idleStatus());
    applyPendingAudioChange();
}

void KorvalinApp::followEngine(const AudioEngine& engine) {
    if (looperState->latencyMs.get() != engine.latencyMs())
        looperState->latencyMs = engine.latencyMs();
    looperState->noAudio = !engine.isRunning();
}

} // namespace kr
