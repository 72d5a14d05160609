/*
 * Puts plug-ins into the instrument rack and the two effect chains, takes them out, and turns the
 * setup into a config and back. A load checks the links and the slot number, releases the slot,
 * then hands the host a callback that installs the finished unit. A slot is known to its container
 * by number and to the host by a string key, so releasing or moving a plug-in has to change both.
 * The saver asks the host for the loaded unit first and for the pending request second, with
 * bypassedLoads_ carrying the bypass of a request that is not installed yet. Restoring runs
 * through the same start methods as a single load.
 */
#include "State/PluginSlotLoads.h"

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

// Config is deduced as const or not, so one function serves the saver, which writes the lists, and
// the restorer, which reads them.
template <class Config> auto& effectSlots(Config& config, RuntimeFXPlacement placement) {
    return placement == RuntimeFXPlacement::inputRouting ? config.inputEffectSlots
                                                         : config.outputEffectSlots;
}

// Calls load(slot, entry) for each saved entry that has a slot of its own.
template <class Load>
void forEachSaved(const AUHostConfig::Slots& saved, int64_t slotCount, Load&& load) {
    // Both bounds count: with 4 slots and 6 saved entries, entries 4 and 5 are ignored; with 2
    // saved entries, slots 2 and 3 are not visited.
    for (int64_t slot = 0; slot < slotCount && slot < static_cast<int64_t>(saved.size()); ++slot) {
        if (saved[slot]) load(slot, *saved[slot]);
    }
}

PluginDescription descriptionOf(const AUSlotPersistence& saved) {
    return {saved.componentType, saved.pluginURI};
}

} // namespace

void PluginSlotLoads::startInstrumentLoad(int64_t slot, const PluginDescription& description,
                                          const std::string& name, bool bypass) {
    const Actions::Links& links = actions_.links();
    if (!links.pluginHost || !links.instrumentRack) {
        std::printf("[AU] loadAUInstrument: pluginHost or instrumentRack is nil\n");
        return;
    }
    if (!isInstrumentSlot(slot)) return;
    std::printf("[AU] loading instrument %s into slot %lld...\n", name.c_str(),
                static_cast<long long>(slot));
    // Releasing comes before the request, so the old plug-in leaves now and not when the new one
    // is ready. If the load then fails, the slot stays empty.
    releaseInstrument(slot);
    // The saved bypass goes straight to the rack: a load finishing during a
    // session operation would have the bypass command refuse it.
    AUInstrumentRack* rack = links.instrumentRack;
    // The callback keeps the rack by bare pointer, so the rack has to outlive a load in flight.
    instantiateInto(instrumentSlotKey(slot), description, name, bypass, "instrument",
                    [rack, slot, bypass](const PluginUnit& unit, const std::string& shown) {
                        rack->loadSlot(slot, unit.renderBlock(), unit.midiBlock(), shown);
                        if (bypass) rack->setBypass(slot, true);
                    });
}

void PluginSlotLoads::releaseInstrument(int64_t slot) {
    const Actions::Links& links = actions_.links();
    if (!links.pluginHost || !links.instrumentRack || !isInstrumentSlot(slot)) return;
    // The slot gives up its render block before the host lets go of the plug-in the block came
    // from.
    links.instrumentRack->unloadSlot(slot);
    links.pluginHost->unload(instrumentSlotKey(slot));
}

void PluginSlotLoads::startEffectLoad(RuntimeFXPlacement placement, int64_t slot,
                                      const PluginDescription& description, const std::string& name,
                                      bool bypass) {
    const Actions::Links& links = actions_.links();
    if (!links.pluginHost) {
        std::printf("[AU] loadAUEffect: pluginHost is nil\n");
        return;
    }
    AUEffectChain* chain = links.auChain(placement);
    if (!chain) {
        std::printf("[AU] loadAUEffect: chain is nil\n");
        return;
    }
    if (!isEffectSlot(slot)) return;
    const std::string key = effectSlotKey(placement, slot);
    std::printf("[AU] loading effect %s into %s...\n", name.c_str(), key.c_str());
    // Reached only after the slot number is checked, and it empties the chain slot and the host's
    // key alike, so the new load starts from a free key.
    releaseEffect(placement, slot);
    instantiateInto(key, description, name, bypass, "effect",
                    [chain, slot, bypass](const PluginUnit& unit, const std::string& shown) {
                        chain->loadSlot(slot, unit.renderBlock(), shown);
                        if (bypass) chain->setBypass(slot, true);
                    });
}

// Shared end of both start methods. The slot must have been released already: on failure the
// callback prints a line and returns without calling install, which leaves the slot empty.
void PluginSlotLoads::instantiateInto(
    const std::string& key, const PluginDescription& description, const std::string& name,
    bool bypass, const char* kind,
    std::function<void(const PluginUnit&, const std::string&)> install) {
    AUPluginHost& host = *actions_.links().pluginHost;
    host.instantiate(
        description, key, [name, kind, install = std::move(install)](AUPluginHost::Result loaded) {
            if (!loaded) {
                std::printf("[AU] %s load FAILED: %s\n", kind, loaded.error().message.c_str());
                return;
            }
            // The first star opens the result, the second the pointer inside it.
            const PluginUnit& unit = **loaded;
            // The caller's name is the fallback for a component that gives none. Restored plug-ins
            // come with an empty name and rely on the component's.
            const std::string shown = unit.componentName().value_or(name);
            install(unit, shown);
            std::printf("[AU] %s loaded: %s\n", kind, shown.c_str());
        });
    // Read after instantiate, so that the number belongs to this request. Old marks are not
    // erased; savedSlot compares them with the host's current generation, so a mark of 3 against
    // generation 4 does not count as bypassed.
    if (bypass) bypassedLoads_[key] = host.loadGeneration(key);
}

void PluginSlotLoads::releaseEffect(RuntimeFXPlacement placement, int64_t slot) {
    const Actions::Links& links = actions_.links();
    if (!links.pluginHost || !isEffectSlot(slot)) return;
    // A missing chain does not keep the host from unloading its plug-in, whereas releaseInstrument
    // does nothing without a rack.
    if (AUEffectChain* chain = links.auChain(placement)) chain->unloadSlot(slot);
    links.pluginHost->unload(effectSlotKey(placement, slot));
}

// A slot still loading has no render block yet: a second add picks it again
// and overtakes the first load.
void PluginSlotLoads::addEffectNode(RuntimeFXPlacement placement,
                                    const PluginDescription& description, const std::string& name) {
    AUEffectChain* chain = actions_.links().auChain(placement);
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
void PluginSlotLoads::removeEffectNode(RuntimeFXPlacement placement, int64_t slot) {
    AUPluginHost* host = actions_.links().pluginHost;
    AUEffectChain* chain = actions_.links().auChain(placement);
    if (!host || !chain || !isEffectSlot(slot)) return;
    releaseEffect(placement, slot);
    // The next slot to fill. With A, B and C in slots 0 to 2 and slot 0 removed, B moves to 0 and
    // C to 1, and dst ends at 2.
    int64_t dst = slot;
    for (int64_t src = slot + 1; src < AUEffectChain::kSlotCount; ++src) {
        const std::string srcKey = effectSlotKey(placement, src);
        const auto found = host->loadedUnits().find(srcKey);
        // A copy, because the name and bypass are still needed after unloadSlot has emptied the
        // source.
        const AUEffectChain::Slot moving = chain->slot(src);
        if (!moving.renderBlock || found == host->loadedUnits().end()) continue;
        // A reference of its own keeps the unit alive through the move, whatever happens to the
        // host's map entry.
        const std::shared_ptr<PluginUnit> unit = found->second;
        // The source is emptied before the destination is filled, so that the same render block
        // never sits in two slots of the chain.
        chain->unloadSlot(src);
        chain->loadSlot(dst, unit->renderBlock(), moving.name);
        chain->setBypass(dst, moving.bypass);
        // The key follows the block; otherwise a later release or save of slot dst would look up
        // the wrong plug-in.
        host->rekey(srcKey, effectSlotKey(placement, dst));
        ++dst;
    }
}

AUHostConfig PluginSlotLoads::currentAUConfig() const {
    AUHostConfig config;
    const Actions::Links& links = actions_.links();
    // savedSlot dereferences the host without a check, so this return has to stay ahead of the
    // loops. The config then keeps its default lists.
    if (!links.pluginHost) return config;
    for (int64_t i = 0; i < AUInstrumentRack::kSlotCount; ++i) {
        // The bypass passed here matters only for a loaded plug-in; without a rack it is false.
        config.instrumentSlots[i] = savedSlot(
            instrumentSlotKey(i), links.instrumentRack && links.instrumentRack->slot(i).bypass);
    }
    for (const RuntimeFXPlacement placement : kAllRuntimeFXPlacements) {
        const AUEffectChain* chain = links.auChain(placement);
        auto& saved = effectSlots(config, placement);
        for (int64_t i = 0; i < AUEffectChain::kSlotCount; ++i)
            saved[i] = savedSlot(effectSlotKey(placement, i), chain && chain->slot(i).bypass);
    }
    return config;
}

// A slot still loading at quit is saved as requested, so that the setup
// survives a quit during start-up.
std::optional<AUSlotPersistence> PluginSlotLoads::savedSlot(const std::string& key,
                                                            bool bypass) const {
    // Precondition: the host link is set, as currentAUConfig has made sure.
    const AUPluginHost& host = *actions_.links().pluginHost;
    const auto loaded = host.loadedUnits().find(key);
    if (loaded != host.loadedUnits().end()) {
        const PluginDescription& description = loaded->second->description();
        return AUSlotPersistence{description.type, description.uri, bypass};
    }
    const auto loading = host.loadingDescription(key);
    if (!loading) return std::nullopt;
    // The plug-in is not in its slot yet, so the slot's own flag is not used here. The mark left
    // by instantiateInto decides.
    const auto bypassed = bypassedLoads_.find(key);
    return AUSlotPersistence{loading->type, loading->uri,
                             bypassed != bypassedLoads_.end() &&
                                 bypassed->second == host.loadGeneration(key)};
}

// Slots without a saved entry are left as they are, not emptied. Each load only starts here; the
// host's callbacks install the plug-ins.
void PluginSlotLoads::restoreAUPlugins(const AUHostConfig& config) {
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
