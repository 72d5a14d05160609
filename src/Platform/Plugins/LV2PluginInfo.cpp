/*
 * Gathers a plug-in's data from lilv into a plain value and derives from it which component type,
 * if any, the host can offer it as. read() fills every field first; componentType() then works on
 * those fields alone and needs no world.
 */
#include "Platform/Plugins/LV2PluginInfo.h"

#include "Platform/Plugins/LV2HostFeatures.h"
#include "Platform/Plugins/PluginDescription.h"

namespace kr {

namespace {

std::optional<std::string> firstUnsupportedFeature(const LilvPlugin* plugin) {
    const LilvNodesPtr required(lilv_plugin_get_required_features(plugin));
    LILV_FOREACH(nodes, i, required.get()) {
        const char* feature = lilv_node_as_uri(lilv_nodes_get(required.get(), i));
        // A required feature that is not a URI cannot be matched, so it counts as unsupported and
        // is reported as "?".
        if (!feature || !LV2HostFeatures::provides(feature)) return feature ? feature : "?";
    }
    return std::nullopt;
}

std::string manufacturerOf(const LV2World& world, const LilvPlugin* plugin) {
    if (auto author = LV2World::text(LilvNodePtr(lilv_plugin_get_author_name(plugin))))
        return *author;
    const LilvNodePtr project(lilv_plugin_get_project(plugin));
    if (!project) return "";
    // The null object is a wildcard: this asks for the name the project node itself carries.
    const LilvNodePtr projectName(
        lilv_world_get(world.world(), project.get(), world.nodes().doapName.get(), nullptr));
    return LV2World::text(projectName).value_or("");
}

} // namespace

std::optional<uint32_t> LV2PluginInfo::componentType() const {
    if (unsupportedFeature) return std::nullopt;
    // An instrument lacking MIDI input or audio output gets no type; it does not fall through to
    // effect, even with audio in and out.
    if (instrumentClass)
        return ports.midiInput && !ports.audioOutputs.empty() ? std::optional(kPluginTypeInstrument)
                                                              : std::nullopt;
    if (!generatorClass && !ports.audioInputs.empty() && !ports.audioOutputs.empty())
        return kPluginTypeEffect;
    return std::nullopt;
}

LV2PluginInfo LV2PluginInfo::read(const LV2World& world, const LilvPlugin* plugin) {
    return {
        .uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin)),
        .name = world.name(plugin),
        .manufacturerName = manufacturerOf(world, plugin),
        .unsupportedFeature = firstUnsupportedFeature(plugin),
        .instrumentClass = world.isKindOf(plugin, world.nodes().instrumentPlugin.get()),
        .generatorClass = world.isKindOf(plugin, world.nodes().generatorPlugin.get()),
        .ports = LV2PortLayout::read(world, plugin),
    };
}

} // namespace kr
