#pragma once

#include "Audio/AUComponentInfo.h"
#include "Platform/Plugins/PluginComponents.h"
#include "Platform/Queues/MainQueue.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// Turns a plug-in description into a render-ready unit for one slot of the
// engine and keeps it under the slot's key until it is unloaded or moved.
// Every load bumps its key's generation; a load whose key moved on while it
// was instantiating is dropped. Main thread only; never touches the slot
// containers or the render thread.
class AUPluginHost {
public:
    using Units = std::map<std::string, std::shared_ptr<PluginUnit>, std::less<>>;
    using Result = std::expected<std::shared_ptr<PluginUnit>, PluginError>;
    using Completion = std::function<void(Result)>;

    // Every unit is offered stereo at `sampleRate` and renders at most
    // `maxFrames` per run. `components` and `mainQueue` outlive the host.
    // The host's units go with it: destroy it once the engine has stopped.
    AUPluginHost(PluginComponents& components, MainQueue& mainQueue, double sampleRate,
                 uint32_t maxFrames);
    AUPluginHost(const AUPluginHost&) = delete;
    AUPluginHost& operator=(const AUPluginHost&) = delete;

    double sampleRate() const { return sampleRate_; }
    uint32_t maxFrames() const { return maxFrames_; }
    // The units that finished loading, by slot key.
    const Units& loadedUnits() const { return loadedUnits_; }
    // 0 for a key never used.
    uint64_t loadGeneration(std::string_view slotKey) const;
    // The plug-in of the load still in flight for the key, if any.
    std::optional<PluginDescription> loadingDescription(std::string_view slotKey) const;

    // Forgets the key's unit and releases its render resources; a load in
    // flight for the key becomes stale. Call only once the container slot no
    // longer renders the unit.
    void unload(const std::string& slotKey);
    // Unloads the key, then loads the plug-in for it. `completion` runs later
    // on the main queue, at most once: not for a stale load, nor after the
    // host is gone.
    void instantiate(const PluginDescription& description, const std::string& slotKey,
                     Completion completion);
    // Moves a loaded unit to an empty key, keeping its resources; loads in
    // flight for either key become stale. Nothing happens when `to` holds a
    // unit or `from` holds none.
    void rekey(const std::string& from, const std::string& to);

    std::vector<AUComponentInfo> discover(uint32_t type, std::string_view typeName) const;

private:
    uint64_t bumpGeneration(const std::string& slotKey);
    void finishLoad(const std::string& slotKey, uint64_t generation,
                    PluginComponents::Result instantiated, const Completion& completion);
    std::expected<void, PluginError> configureFormat(PluginUnit& unit) const;
    void offerFormat(PluginUnit& unit, BusScope scope, const StreamFormat& format) const;

    PluginComponents& components_;
    MainQueue& mainQueue_;
    double sampleRate_;
    uint32_t maxFrames_;
    Units loadedUnits_;
    std::map<std::string, uint64_t, std::less<>> loadGenerations_;
    std::map<std::string, PluginDescription, std::less<>> loadsInFlight_;
    // Loads in flight hold this weakly: once the host is gone they end silently.
    std::shared_ptr<AUPluginHost*> self_;
};

} // namespace kr
