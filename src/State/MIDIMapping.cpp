/*
 * Reads and writes a mapping through one table of keys and members, so both directions use the
 * same names.
 */
#include "State/MIDIMapping.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using Mapping = MIDIMapping;

const auto kMappingFields =
    std::make_tuple(Field{"type", &Mapping::type}, Field{"number", &Mapping::number},
                    Field{"channel", &Mapping::channel}, Field{"target", &Mapping::target});

} // namespace

void to_json(nlohmann::json& j, const MIDIMapping& mapping) {
    j = jsonfields::writeFields(mapping, kMappingFields);
}

void from_json(const nlohmann::json& j, MIDIMapping& mapping) {
    // Assigned only after the whole read, so a throw leaves the target unchanged.
    mapping = jsonfields::readFields<MIDIMapping>(j, kMappingFields);
}

} // namespace kr
