#pragma once

#include "Platform/Plugins/PluginComponent.h"
#include "Platform/Plugins/PluginDescription.h"
#include "Platform/Plugins/PluginError.h"
#include "Platform/Plugins/PluginUnit.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace kr {

// What a plug-in is instantiated for; neither changes afterwards.
struct PluginRenderSettings {
    double sampleRate = 0;
    uint32_t maxFrames = 0;
    bool operator==(const PluginRenderSettings&) const = default;
};

// The installed plug-ins: listing them and instantiating one.
class PluginComponents {
public:
    using Result = std::expected<std::shared_ptr<PluginUnit>, PluginError>;
    using Completion = std::function<void(Result)>;

    virtual ~PluginComponents() = default;

    // The plug-ins of one component type in the layer's own order; empty for a
    // type it does not host. Never throws.
    virtual std::vector<PluginComponent> components(uint32_t type) const = 0;

    // Returns at once. `completion` runs later, exactly once, on a thread of
    // the layer's own (not the main thread): hand its result on from there.
    virtual void instantiate(const PluginDescription& description, PluginRenderSettings settings,
                             Completion completion) = 0;
};

} // namespace kr
