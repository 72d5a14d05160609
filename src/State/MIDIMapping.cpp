#include "State/MIDIMapping.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using M = MIDIMapping;

const auto kFields = std::make_tuple(Field{"type", &M::type}, Field{"number", &M::number},
                                     Field{"channel", &M::channel}, Field{"target", &M::target});

} // namespace

void to_json(nlohmann::json& j, const MIDIMapping& mapping) {
    j = jsonfields::writeFields(mapping, kFields);
}

void from_json(const nlohmann::json& j, MIDIMapping& mapping) {
    mapping = jsonfields::readFields<MIDIMapping>(j, kFields);
}

} // namespace kr
