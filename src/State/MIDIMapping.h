#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace kr {

// One MIDI mapping: a message kind ("note", "cc" or "pitchBend"), its note or
// controller number and channel (counted from 0), and the mapped target.
struct MIDIMapping {
    std::string type;
    uint8_t number = 0;
    uint8_t channel = 0;
    std::string target;

    bool operator==(const MIDIMapping&) const = default;
};

// All four keys are required and always written.
void to_json(nlohmann::json& j, const MIDIMapping& mapping);
void from_json(const nlohmann::json& j, MIDIMapping& mapping);

} // namespace kr
