#include "State/AUHostConfig.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using jsonfields::WhenAbsent;
using C = AUHostConfig;

const auto kFields =
    std::make_tuple(Field{"instrumentSlots", &C::instrumentSlots, WhenAbsent::keepDefault},
                    Field{"inputEffectSlots", &C::inputEffectSlots, WhenAbsent::keepDefault},
                    Field{"outputEffectSlots", &C::outputEffectSlots, WhenAbsent::keepDefault});

void padTo(AUHostConfig::Slots& slots, size_t count) {
    if (slots.size() < count) slots.resize(count);
}

} // namespace

void to_json(nlohmann::json& j, const AUHostConfig& config) {
    j = jsonfields::writeFields(config, kFields);
}

void from_json(const nlohmann::json& j, AUHostConfig& config) {
    config = jsonfields::readFields<AUHostConfig>(j, kFields);
    padTo(config.instrumentSlots, AUHostConfig::kInstrumentSlotCount);
    padTo(config.inputEffectSlots, AUHostConfig::kEffectSlotCount);
    padTo(config.outputEffectSlots, AUHostConfig::kEffectSlotCount);
}

} // namespace kr
