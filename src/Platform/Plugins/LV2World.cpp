/*
 * Loads the installed LV2 bundles into one lilv world and answers questions about them. The
 * constructor prepares the URI nodes that later queries pass to lilv, such as those for a
 * plug-in's types and its name. Class questions start from the plug-in's declared types and climb
 * the class tree. The queries take no lock themselves, so callers wrap them in locked().
 */
#include "Platform/Plugins/LV2World.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/ui/ui.h>

namespace kr {

namespace {

constexpr const char* kRdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char* kDoapName = "http://usefulinc.com/ns/doap#name";
// Deeper class chains than this are taken for loops in broken data.
constexpr int kMaxClassDepth = 32;

} // namespace

LV2World::Nodes::Nodes(LilvWorld* world) {
    const auto uri = [world](const char* text) { return LilvNodePtr(lilv_new_uri(world, text)); };
    audioPort = uri(LV2_CORE__AudioPort);
    controlPort = uri(LV2_CORE__ControlPort);
    atomPort = uri(LV2_ATOM__AtomPort);
    cvPort = uri(LV2_CORE__CVPort);
    inputPort = uri(LV2_CORE__InputPort);
    outputPort = uri(LV2_CORE__OutputPort);
    midiEvent = uri(LV2_MIDI__MidiEvent);
    instrumentPlugin = uri(LV2_CORE__InstrumentPlugin);
    generatorPlugin = uri(LV2_CORE__GeneratorPlugin);
    rdfType = uri(kRdfType);
    doapName = uri(kDoapName);
    x11UI = uri(LV2_UI__X11UI);
}

LV2World::LV2World() : world_(lilv_world_new()) {
    lilv_world_load_all(world_);
    nodes_ = std::make_unique<Nodes>(world_);
}

LV2World::~LV2World() {
    // The nodes were made from this world, so they are freed while it still exists; left to member
    // destruction, they would go after it.
    nodes_.reset();
    lilv_world_free(world_);
}

// A search by text rather than by node: making a node of a malformed URI (from
// a hand-edited setup, say) makes lilv complain on standard error.
const LilvPlugin* LV2World::plugin(std::string_view uri) const {
    LILV_FOREACH(plugins, i, plugins()) {
        const LilvPlugin* plugin = lilv_plugins_get(plugins(), i);
        if (lilv_node_as_uri(lilv_plugin_get_uri(plugin)) == uri) return plugin;
    }
    return nullptr;
}

// A plug-in may declare several types, and one that descends from the class is enough.
bool LV2World::isKindOf(const LilvPlugin* plugin, const LilvNode* pluginClass) const {
    const LilvNodesPtr types(lilv_plugin_get_value(plugin, nodes_->rdfType.get()));
    LILV_FOREACH(nodes, i, types.get()) {
        if (descendsFrom(lilv_nodes_get(types.get(), i), pluginClass)) return true;
    }
    return false;
}

bool LV2World::descendsFrom(const LilvNode* type, const LilvNode* pluginClass) const {
    const LilvPluginClasses* classes = lilv_world_get_plugin_classes(world_);
    // The type itself is tested before its parents, so a class counts as its own descendant. The
    // walk ends at a class lilv does not know or one without a parent, and after 32 tests at the
    // latest, so a loop in the data cannot hang it.
    for (int depth = 0; type && depth < kMaxClassDepth; ++depth) {
        if (lilv_node_equals(type, pluginClass)) return true;
        const LilvPluginClass* known = lilv_plugin_classes_get_by_uri(classes, type);
        type = known ? lilv_plugin_class_get_parent_uri(known) : nullptr;
    }
    return false;
}

std::optional<std::string> LV2World::name(const LilvPlugin* plugin) const {
    const LilvNodesPtr names(lilv_plugin_get_value(plugin, nodes_->doapName.get()));
    const LilvNode* first = names ? lilv_nodes_get_first(names.get()) : nullptr;
    if (!first) return std::nullopt;
    // The text belongs to the node list, which is freed on return, so it is copied.
    return std::string(lilv_node_as_string(first));
}

std::optional<std::string> LV2World::text(const LilvNodePtr& node) {
    if (!node) return std::nullopt;
    return std::string(lilv_node_as_string(node.get()));
}

} // namespace kr
