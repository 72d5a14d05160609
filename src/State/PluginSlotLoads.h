#pragma once

#include "Audio/RuntimeFXPlacement.h"
#include "Platform/Plugins/PluginDescription.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kr {

class Actions;
class PluginUnit;
struct AUHostConfig;
struct AUSlotPersistence;

// The plug-in slot loading behind the controller's plug-in commands: asks the
// controller's host for a plug-in and installs it into the rack or chain slot
// when it is ready, releases slots, and answers what to save while loads are
// still in flight. It works through the controller's links and has no
// session check of its own: the commands that call it do. Main thread only.
class PluginSlotLoads {
public:
    explicit PluginSlotLoads(Actions& actions) : actions_(actions) {}
    PluginSlotLoads(const PluginSlotLoads&) = delete;
    PluginSlotLoads& operator=(const PluginSlotLoads&) = delete;

    // Empties the slot and loads the plug-in into it; `bypass` is applied,
    // through the controller's bypass command, when it is installed.
    void startInstrumentLoad(int64_t slot, const PluginDescription& description,
                             const std::string& name, bool bypass);
    void startEffectLoad(RuntimeFXPlacement placement, int64_t slot,
                         const PluginDescription& description, const std::string& name,
                         bool bypass);
    // The container first, then the host.
    void releaseInstrument(int64_t slot);
    void releaseEffect(RuntimeFXPlacement placement, int64_t slot);
    // Loads into the chain's first slot without a plug-in.
    void addEffectNode(RuntimeFXPlacement placement, const PluginDescription& description,
                       const std::string& name);
    // Unloads the slot and moves the plug-ins after it down to close the gap,
    // each with its name and bypass, without loading them again.
    void removeEffectNode(RuntimeFXPlacement placement, int64_t slot);

    // The plug-in setup to save; a slot still loading is saved as requested.
    AUHostConfig currentAUConfig() const;
    // Loads every saved slot; a saved bypass applies once its load completes.
    void restoreAUPlugins(const AUHostConfig& config);

private:
    // Asks the host for the plug-in under `key`; when it is ready, install(unit,
    // shown name) puts it into its slot. `kind` names the slot in the lines.
    void instantiateInto(const std::string& key, const PluginDescription& description,
                         const std::string& name, bool bypass, const char* kind,
                         std::function<void(const PluginUnit&, const std::string&)> install);
    // The saved entry of a slot key: its loaded plug-in, else the one loading.
    std::optional<AUSlotPersistence> savedSlot(const std::string& key, bool bypass) const;

    Actions& actions_;
    // The generation of each key's bypassed load (a restored one): while that
    // load is in flight, the slot is saved bypassed.
    std::map<std::string, uint64_t, std::less<>> bypassedLoads_;
};

} // namespace kr
