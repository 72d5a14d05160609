#pragma once

#include "Platform/Plugins/LV2World.h"
#include "Platform/Plugins/PluginComponents.h"
#include "Platform/Queues/SerialQueue.h"

#include <memory>

namespace kr {

// The installed LV2 plug-ins, served through lilv. Listing happens on the
// caller's thread; instantiation on a loader thread of its own, where the
// completion runs too. Destruction waits for the loads already asked for.
class LV2PluginComponents final : public PluginComponents {
public:
    // Loads every bundle on LV2_PATH (lilv's default folders when it is unset).
    LV2PluginComponents();

    std::vector<PluginComponent> components(uint32_t type) const override;
    void instantiate(const PluginDescription& description, PluginRenderSettings settings,
                     Completion completion) override;

private:
    static Result load(const std::shared_ptr<LV2World>& world, const PluginDescription& description,
                       PluginRenderSettings settings);

    std::shared_ptr<LV2World> world_;
    SerialQueue loader_; // last: joined before the world can go
};

} // namespace kr
