#include "State/AUSlotPersistence.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using jsonfields::WhenAbsent;
using S = AUSlotPersistence;

const auto kFields =
    std::make_tuple(Field{"componentType", &S::componentType}, Field{"pluginURI", &S::pluginURI},
                    Field{"bypass", &S::bypass, WhenAbsent::keepDefault});

} // namespace

void to_json(nlohmann::json& j, const AUSlotPersistence& slot) {
    j = jsonfields::writeFields(slot, kFields);
}

void from_json(const nlohmann::json& j, AUSlotPersistence& slot) {
    auto decoded = jsonfields::readFields<AUSlotPersistence>(j, kFields);
    if (decoded.pluginURI.empty()) throw jsonfields::FieldError("pluginURI", "must not be empty");
    slot = std::move(decoded);
}

} // namespace kr
