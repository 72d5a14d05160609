/*
 * Lists the installed plug-ins of one type and turns a chosen one into a running unit. Both paths
 * read the plug-in's data under the world's lock and let LV2PluginInfo decide its type, so what is
 * listed and what loads follow the same rule. Loading is queued, and its result, a unit or an
 * error text, goes to the completion.
 */
#include "Platform/Plugins/LV2PluginComponents.h"

#include "Platform/Plugins/LV2Instance.h"
#include "Platform/Plugins/LV2PluginInfo.h"
#include "Platform/Plugins/LV2PluginUnit.h"

namespace kr {

namespace {

// Worded to follow "is not " in load's error; an unknown type shows its number, as in "of type 7".
std::string typeName(uint32_t type) {
    return type == kPluginTypeInstrument ? "an instrument"
           : type == kPluginTypeEffect   ? "an effect"
                                         : "of type " + std::to_string(type);
}

} // namespace

LV2PluginComponents::LV2PluginComponents()
    : world_(std::make_shared<LV2World>()), loader_("kr.plugin.load") {
}

std::vector<PluginComponent> LV2PluginComponents::components(uint32_t type) const {
    return world_->locked([&] {
        std::vector<PluginComponent> listed;
        LILV_FOREACH(plugins, i, world_->plugins()) {
            const auto info = LV2PluginInfo::read(*world_, lilv_plugins_get(world_->plugins(), i));
            // A plug-in this host cannot run has no component type, and an empty optional differs
            // from every type, so it is left out.
            if (info.componentType() != type) continue;
            listed.push_back({{type, info.uri}, info.name.value_or("?"), info.manufacturerName});
        }
        return listed;
    });
}

void LV2PluginComponents::instantiate(const PluginDescription& description,
                                      PluginRenderSettings settings, Completion completion) {
    // The job holds its own copies and a share of the world, because the caller's references may
    // be gone when it runs.
    loader_.post([world = world_, description, settings, completion = std::move(completion)] {
        completion(load(world, description, settings));
    });
}

PluginComponents::Result LV2PluginComponents::load(const std::shared_ptr<LV2World>& world,
                                                   const PluginDescription& description,
                                                   PluginRenderSettings settings) {
    const auto fail = [&](std::string message) {
        return std::unexpected(PluginError{std::move(message)});
    };
    if (settings.sampleRate <= 0 || settings.maxFrames == 0)
        return fail("LV2 plug-in needs a sample rate and a frame count above 0");

    // Built before the instance, which receives pointers into it, and later handed to LV2Instance
    // so that both live equally long.
    auto features =
        std::make_unique<LV2HostFeatures>(world->urids(), settings.sampleRate, settings.maxFrames);
    std::optional<LV2PluginInfo> info;
    // A null result has several causes; whether info was filled, and with what, tells them apart
    // below. A non-null instance implies a matching type, so none of the error returns can drop
    // one.
    LilvInstance* instance = world->locked([&]() -> LilvInstance* {
        const LilvPlugin* plugin = world->plugin(description.uri);
        if (!plugin) return nullptr;
        info = LV2PluginInfo::read(*world, plugin);
        if (info->componentType() != description.type) return nullptr;
        return lilv_plugin_instantiate(plugin, settings.sampleRate, features->list());
    });

    if (!info) return fail("LV2 plug-in not installed: " + description.uri);
    // Checked before the type: a missing feature also empties componentType(), and the type
    // message would hide the real cause.
    if (info->unsupportedFeature)
        return fail("LV2 plug-in " + description.uri +
                    " requires a feature this host lacks: " + *info->unsupportedFeature);
    if (info->componentType() != description.type)
        return fail("LV2 plug-in " + description.uri + " is not " + typeName(description.type));
    if (!instance) return fail("LV2 plug-in failed to instantiate: " + description.uri);

    auto running = std::make_shared<LV2Instance>(world, instance, std::move(features), info->ports,
                                                 settings.maxFrames);
    return std::make_shared<LV2PluginUnit>(description, info->name, settings, info->ports,
                                           std::move(running));
}

} // namespace kr
