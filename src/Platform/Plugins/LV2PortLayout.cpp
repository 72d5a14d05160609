/*
 * Turns a plug-in's lilv description into plain port records that can be read later without lilv.
 * One pass in index order classifies each port, settles its starting value and sorts audio ports
 * into inputs and outputs.
 */
#include "Platform/Plugins/LV2PortLayout.h"

#include <cmath>

namespace kr {

namespace {

using Kind = LV2PortLayout::Kind;

// The first match wins, so the order of the tests decides for a port with several classes. A port
// that matches none is still recorded, which keeps ports[i] the port with index i.
Kind kindOf(const LV2World& world, const LilvPlugin* plugin, const LilvPort* port) {
    const auto& nodes = world.nodes();
    if (lilv_port_is_a(plugin, port, nodes.audioPort.get())) return Kind::audio;
    if (lilv_port_is_a(plugin, port, nodes.controlPort.get())) return Kind::control;
    if (lilv_port_is_a(plugin, port, nodes.atomPort.get())) return Kind::atom;
    if (lilv_port_is_a(plugin, port, nodes.cvPort.get())) return Kind::cv;
    return Kind::other;
}

// lilv reports an undeclared value as NaN. With no default and a minimum of 20 the result is 20;
// with neither it is 0.
float startValue(float declaredDefault, float minimum) {
    if (!std::isnan(declaredDefault)) return declaredDefault;
    if (!std::isnan(minimum)) return minimum;
    return 0;
}

} // namespace

LV2PortLayout LV2PortLayout::read(const LV2World& world, const LilvPlugin* plugin) {
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<float> minimums(count), defaults(count);
    // lilv writes one float per port into each array, hence the sizing by count; null skips the
    // maximums.
    lilv_plugin_get_port_ranges_float(plugin, minimums.data(), nullptr, defaults.data());

    LV2PortLayout layout;
    for (uint32_t index = 0; index < count; ++index) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        const Port entry{
            .index = index,
            .kind = kindOf(world, plugin, port),
            .isInput = lilv_port_is_a(plugin, port, world.nodes().inputPort.get()),
            .defaultValue = startValue(defaults[index], minimums[index]),
        };
        layout.ports.push_back(entry);
        if (entry.kind == Kind::audio)
            (entry.isInput ? layout.audioInputs : layout.audioOutputs).push_back(index);
        if (entry.kind == Kind::atom && entry.isInput && !layout.midiInput &&
            lilv_port_supports_event(plugin, port, world.nodes().midiEvent.get()))
            layout.midiInput = index;
    }
    return layout;
}

} // namespace kr
