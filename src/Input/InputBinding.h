#pragma once

#include "Input/BindingSource.h"
#include "Platform/Text/UUID.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// What ties one input to an action: a keyboard chord, a game-pad button, a MIDI
// message or an OSC address, in an input context ("global", "main", "kerfin",
// "other" or any other string, matched exactly). Only the fields of `source` are set.
struct InputBinding {
    UUID id = UUID::random();
    BindingSource source = BindingSource::keyboard;
    std::string actionId{};
    std::string context{};
    std::optional<std::vector<std::string>> chord{}; // modifier names and key names
    std::optional<std::string> pad{};                // "pad3"
    std::optional<std::string> midiKind{};           // "note", "cc" or "pitchBend"
    std::optional<int64_t> midiNumber{};             // unused for "pitchBend"
    std::optional<int64_t> midiChannel{};            // from 0; 255 or absent: any channel
    std::optional<std::string> oscPath{};

    bool operator==(const InputBinding&) const = default;

    // The short text of the mapper's chips: "cmd+shift+r", "pad3", "CC7 ch1", "/play", "?".
    std::string label() const;
};

// Unset fields are left out, never null; unknown keys are ignored. A missing
// required key, a wrong type, an unknown source, a malformed id or a number that
// is not whole fails the record.
void to_json(nlohmann::json& j, const InputBinding& binding);
void from_json(const nlohmann::json& j, InputBinding& binding);

} // namespace kr
