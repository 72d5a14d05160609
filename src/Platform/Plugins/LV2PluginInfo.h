#pragma once

#include "Platform/Plugins/LV2PortLayout.h"
#include "Platform/Plugins/LV2World.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kr {

// What the host needs to know of one installed LV2 plug-in to list it and to
// instantiate it.
struct LV2PluginInfo {
    std::string uri;
    std::optional<std::string> name;
    // The author, else the project's name, else empty.
    std::string manufacturerName;
    // The first required feature the host does not provide.
    std::optional<std::string> unsupportedFeature;
    bool instrumentClass = false; // an instrument or a subclass of one
    bool generatorClass = false;  // a generator or a subclass of one
    LV2PortLayout ports;

    // Instrument: an instrument with a MIDI input and an audio output. Effect:
    // audio in and out, and neither instrument nor generator. Otherwise, or
    // when a required feature is missing, none.
    std::optional<uint32_t> componentType() const;

    // Inside the world's lock.
    static LV2PluginInfo read(const LV2World& world, const LilvPlugin* plugin);
};

} // namespace kr
