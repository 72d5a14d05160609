#pragma once

#include "Platform/Plugins/LV2World.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kr {

// The ports of an LV2 plug-in as the host connects them.
struct LV2PortLayout {
    enum class Kind { audio, control, atom, cv, other };

    struct Port {
        uint32_t index = 0;
        Kind kind = Kind::other;
        bool isInput = false;
        // Control inputs start here: the declared default, else the minimum, else 0.
        float defaultValue = 0;
    };

    std::vector<Port> ports; // by index
    std::vector<uint32_t> audioInputs, audioOutputs;
    // The first atom input that takes MIDI events.
    std::optional<uint32_t> midiInput;

    // Inside the world's lock.
    static LV2PortLayout read(const LV2World& world, const LilvPlugin* plugin);
};

} // namespace kr
