#include "Audio/AUEffectChain.h"
#include "Audio/AUInstrumentRack.h"
#include "Audio/AUPluginHost.h"
#include "Audio/AUSlotKey.h"
#include "State/AUHostConfig.h"
#include "State/Actions.h"

#include <cstdio>
#include <utility>

namespace kr {

namespace {

bool isInstrumentSlot(int64_t slot) {
    return slot >= 0 && slot < AUInstrumentRack::kSlotCount;
}

bool isEffectSlot(int64_t slot) {
    return slot >= 0 && slot < AUEffectChain::kSlotCount;
}

template <class Config> auto& effectSlots(Config& config, RuntimeFXPlacement placement) {
    return placement == RuntimeFXPlacement::inputRouting ? config.inputEffectSlots
                                                         : config.outputEffectSlots;
}

// Calls load(slot, entry) for each saved entry that has a slot of its own.
template <class Load>
void forEachSaved(const AUHostConfig::Slots& saved, int64_t slotCount, Load&& load) {
    for (int64_t slot = 0; slot < slotCount && slot < static_cast<int64_t>(saved.size()); ++slot) {
        if (saved[slot]) load(slot, *saved[slot]);
    }
}

PluginDescription descriptionOf(const AUSlotPersistence& saved) {
    return {saved.componentType, saved.pluginURI};
}

} // namespace

AUEffectChain* Actions::auChain(RuntimeFXPlacement placement) const {
    return placement == RuntimeFXPlacement::inputRouting ? inputAUChain : outputAUChain;
}

void Actions::loadAUInstrument(int64_t slot, const PluginDescription& description,
                               const std::string& name) {
    if (sessionOperationRunning()) return;
    startInstrumentLoad(slot, description, name, false);
}

void Actions::startInstrumentLoad(int64_t slot, const PluginDescription& description,
                                  const std::string& name, bool bypass) {
    if (!pluginHost || !instrumentRack) {
        std::printf("[AU] loadAUInstrument: pluginHost or instrumentRack is nil\n");
        return;
    }
    if (!isInstrumentSlot(slot)) return;
    std::printf("[AU] loading instrument %s into slot %lld...\n", name.c_str(),
                static_cast<long long>(slot));
    releaseInstrument(slot);
    instantiateInto(instrumentSlotKey(slot), description, name, bypass, "instrument",
                    [this, slot, bypass](const PluginUnit& unit, const std::string& shown) {
                        instrumentRack->loadSlot(slot, unit.renderBlock(), unit.midiBlock(), shown);
                        if (bypass) bypassAUInstrument(slot, true);
                    });
}

void Actions::unloadAUInstrument(int64_t slot) {
    if (sessionOperationRunning()) return;
    releaseInstrument(slot);
}

void Actions::releaseInstrument(int64_t slot) {
    if (!pluginHost || !instrumentRack || !isInstrumentSlot(slot)) return;
    instrumentRack->unloadSlot(slot);
    pluginHost->unload(instrumentSlotKey(slot));
}

void Actions::bypassAUInstrument(int64_t slot, bool bypass) {
    if (sessionOperationRunning()) return;
    if (instrumentRack) instrumentRack->setBypass(slot, bypass);
}

void Actions::loadAUEffect(RuntimeFXPlacement placement, int64_t slot,
                           const PluginDescription& description, const std::string& name) {
    if (sessionOperationRunning()) return;
    startEffectLoad(placement, slot, description, name, false);
}

void Actions::startEffectLoad(RuntimeFXPlacement placement, int64_t slot,
                              const PluginDescription& description, const std::string& name,
                              bool bypass) {
    if (!pluginHost) {
        std::printf("[AU] loadAUEffect: pluginHost is nil\n");
        return;
    }
    AUEffectChain* chain = auChain(placement);
    if (!chain) {
        std::printf("[AU] loadAUEffect: chain is nil\n");
        return;
    }
    if (!isEffectSlot(slot)) return;
    const std::string key = effectSlotKey(placement, slot);
    std::printf("[AU] loading effect %s into %s...\n", name.c_str(), key.c_str());
    releaseEffect(placement, slot);
    instantiateInto(
        key, description, name, bypass, "effect",
        [this, chain, placement, slot, bypass](const PluginUnit& unit, const std::string& shown) {
            chain->loadSlot(slot, unit.renderBlock(), shown);
            if (bypass) bypassAUEffect(placement, slot, true);
        });
}

void Actions::instantiateInto(const std::string& key, const PluginDescription& description,
                              const std::string& name, bool bypass, const char* kind,
                              std::function<void(const PluginUnit&, const std::string&)> install) {
    pluginHost->instantiate(
        description, key, [name, kind, install = std::move(install)](AUPluginHost::Result loaded) {
            if (!loaded) {
                std::printf("[AU] %s load FAILED: %s\n", kind, loaded.error().message.c_str());
                return;
            }
            const PluginUnit& unit = **loaded;
            const std::string shown = unit.componentName().value_or(name);
            install(unit, shown);
            std::printf("[AU] %s loaded: %s\n", kind, shown.c_str());
        });
    if (bypass) bypassedLoads_[key] = pluginHost->loadGeneration(key);
}

void Actions::unloadAUEffect(RuntimeFXPlacement placement, int64_t slot) {
    if (sessionOperationRunning()) return;
    releaseEffect(placement, slot);
}

void Actions::releaseEffect(RuntimeFXPlacement placement, int64_t slot) {
    if (!pluginHost || !isEffectSlot(slot)) return;
    if (AUEffectChain* chain = auChain(placement)) chain->unloadSlot(slot);
    pluginHost->unload(effectSlotKey(placement, slot));
}

void Actions::bypassAUEffect(RuntimeFXPlacement placement, int64_t slot, bool bypass) {
    if (sessionOperationRunning()) return;
    if (AUEffectChain* chain = auChain(placement)) chain->setBypass(slot, bypass);
}

// A slot still loading has no render block yet: a second add picks it again
// and overtakes the first load.
void Actions::addAUEffectNode(RuntimeFXPlacement placement, const PluginDescription& description,
                              const std::string& name) {
    if (sessionOperationRunning()) return;
    AUEffectChain* chain = auChain(placement);
    if (!chain) return;
    for (int64_t slot = 0; slot < AUEffectChain::kSlotCount; ++slot) {
        if (!chain->slot(slot).renderBlock) {
            startEffectLoad(placement, slot, description, name, false);
            return;
        }
    }
    std::printf("[AU] effect chain full (%lld nodes)\n",
                static_cast<long long>(AUEffectChain::kSlotCount));
}

// The plug-ins after the slot keep their state: each moves its render block
// down and its key with it. A slot without a block, or whose plug-in the host
// does not hold, stays where it is.
void Actions::removeAUEffectNode(RuntimeFXPlacement placement, int64_t slot) {
    if (sessionOperationRunning()) return;
    AUEffectChain* chain = auChain(placement);
    if (!pluginHost || !chain || !isEffectSlot(slot)) return;
    releaseEffect(placement, slot);
    int64_t dst = slot;
    for (int64_t src = slot + 1; src < AUEffectChain::kSlotCount; ++src) {
        const std::string srcKey = effectSlotKey(placement, src);
        const auto found = pluginHost->loadedUnits().find(srcKey);
        const AUEffectChain::Slot moving = chain->slot(src);
        if (!moving.renderBlock || found == pluginHost->loadedUnits().end()) continue;
        const std::shared_ptr<PluginUnit> unit = found->second;
        chain->unloadSlot(src);
        chain->loadSlot(dst, unit->renderBlock(), moving.name);
        chain->setBypass(dst, moving.bypass);
        pluginHost->rekey(srcKey, effectSlotKey(placement, dst));
        ++dst;
    }
}

AUHostConfig Actions::currentAUConfig() const {
    AUHostConfig config;
    if (!pluginHost) return config;
    for (int64_t i = 0; i < AUInstrumentRack::kSlotCount; ++i) {
        config.instrumentSlots[i] =
            savedSlot(instrumentSlotKey(i), instrumentRack && instrumentRack->slot(i).bypass);
    }
    for (const RuntimeFXPlacement placement : kAllRuntimeFXPlacements) {
        const AUEffectChain* chain = auChain(placement);
        auto& saved = effectSlots(config, placement);
        for (int64_t i = 0; i < AUEffectChain::kSlotCount; ++i)
            saved[i] = savedSlot(effectSlotKey(placement, i), chain && chain->slot(i).bypass);
    }
    return config;
}

// A slot still loading at quit is saved as requested, so that the setup
// survives a quit during start-up.
std::optional<AUSlotPersistence> Actions::savedSlot(const std::string& key, bool bypass) const {
    const auto loaded = pluginHost->loadedUnits().find(key);
    if (loaded != pluginHost->loadedUnits().end()) {
        const PluginDescription& description = loaded->second->description();
        return AUSlotPersistence{description.type, description.uri, bypass};
    }
    const auto loading = pluginHost->loadingDescription(key);
    if (!loading) return std::nullopt;
    const auto bypassed = bypassedLoads_.find(key);
    return AUSlotPersistence{loading->type, loading->uri,
                             bypassed != bypassedLoads_.end() &&
                                 bypassed->second == pluginHost->loadGeneration(key)};
}

void Actions::restoreAUPlugins(const AUHostConfig& config) {
    if (sessionOperationRunning()) return;
    forEachSaved(config.instrumentSlots, AUInstrumentRack::kSlotCount,
                 [this](int64_t slot, const AUSlotPersistence& saved) {
                     startInstrumentLoad(slot, descriptionOf(saved), "", saved.bypass);
                 });
    for (const RuntimeFXPlacement placement : kAllRuntimeFXPlacements) {
        forEachSaved(effectSlots(config, placement), AUEffectChain::kSlotCount,
                     [this, placement](int64_t slot, const AUSlotPersistence& saved) {
                         startEffectLoad(placement, slot, descriptionOf(saved), "", saved.bypass);
                     });
    }
}

} // namespace kr
