/*
 * Converts one saved slot to and from JSON through a field table that both directions share.
 * Reading decodes into a temporary and checks it before the target is touched.
 */
#include "State/AUSlotPersistence.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using jsonfields::WhenAbsent;
using Slot = AUSlotPersistence;

const auto kSlotFields = std::make_tuple(Field{"componentType", &Slot::componentType},
                                         Field{"pluginURI", &Slot::pluginURI},
                                         Field{"bypass", &Slot::bypass, WhenAbsent::keepDefault});

} // namespace

void to_json(nlohmann::json& j, const AUSlotPersistence& slot) {
    j = jsonfields::writeFields(slot, kSlotFields);
}

void from_json(const nlohmann::json& j, AUSlotPersistence& slot) {
    auto decoded = jsonfields::readFields<AUSlotPersistence>(j, kSlotFields);
    if (decoded.pluginURI.empty()) throw jsonfields::FieldError("pluginURI", "must not be empty");
    // Assigned last, so that an entry refused for its empty URI leaves the caller's slot as it
    // was.
    slot = std::move(decoded);
}

} // namespace kr
