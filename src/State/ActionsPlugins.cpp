/*
 * Passes requests about instrument and effect plugins on: loading, releasing and restoring go to
 * pluginLoads_, while bypassing goes straight to the rack or chain. Requests that change something
 * are dropped without notice while a session operation runs, so a track merge, for one, does not
 * have plugins changed through here midway.
 */
#include "Audio/AUEffectChain.h"
#include "Audio/AUInstrumentRack.h"
#include "Platform/Queues/MainQueue.h"
#include "State/AUHostConfig.h"
#include "State/Actions.h"

namespace kr {

// Any placement other than inputRouting gets the output chain. The result can be null, so callers
// test it.
AUEffectChain* Actions::Links::auChain(RuntimeFXPlacement placement) const {
    return placement == RuntimeFXPlacement::inputRouting ? inputAUChain : outputAUChain;
}

void Actions::loadAUInstrument(int64_t slot, const PluginDescription& description,
                               const std::string& name) {
    if (sessionOperationRunning()) return;
    pluginLoads_.startInstrumentLoad(slot, description, name, false);
}

void Actions::unloadAUInstrument(int64_t slot) {
    if (sessionOperationRunning()) return;
    pluginLoads_.releaseInstrument(slot);
}

void Actions::bypassAUInstrument(int64_t slot, bool bypass) {
    if (sessionOperationRunning()) return;
    // The rack is an optional link; without one the request has no effect.
    if (links_.instrumentRack) links_.instrumentRack->setBypass(slot, bypass);
}

void Actions::loadAUEffect(RuntimeFXPlacement placement, int64_t slot,
                           const PluginDescription& description, const std::string& name) {
    if (sessionOperationRunning()) return;
    pluginLoads_.startEffectLoad(placement, slot, description, name, false);
}

void Actions::unloadAUEffect(RuntimeFXPlacement placement, int64_t slot) {
    if (sessionOperationRunning()) return;
    pluginLoads_.releaseEffect(placement, slot);
}

void Actions::bypassAUEffect(RuntimeFXPlacement placement, int64_t slot, bool bypass) {
    if (sessionOperationRunning()) return;
    // As with the instrument rack, a placement without a chain ignores the request.
    if (AUEffectChain* chain = links_.auChain(placement)) chain->setBypass(slot, bypass);
}

void Actions::addAUEffectNode(RuntimeFXPlacement placement, const PluginDescription& description,
                              const std::string& name) {
    if (sessionOperationRunning()) return;
    pluginLoads_.addEffectNode(placement, description, name);
}

void Actions::removeAUEffectNode(RuntimeFXPlacement placement, int64_t slot) {
    if (sessionOperationRunning()) return;
    pluginLoads_.removeEffectNode(placement, slot);
}

// Only reads, so it also answers during a session operation, but it has to be called on the main
// thread.
AUHostConfig Actions::currentAUConfig() const {
    MainQueue::assertMainThread();
    return pluginLoads_.currentAUConfig();
}

void Actions::restoreAUPlugins(const AUHostConfig& config) {
    // Tested once for the whole configuration, before any of it is handed over.
    if (sessionOperationRunning()) return;
    pluginLoads_.restoreAUPlugins(config);
}

} // namespace kr
