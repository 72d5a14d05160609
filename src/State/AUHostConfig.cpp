/*
 * Converts the three slot lists to and from JSON through one field table, so both directions share
 * the same keys. Reading replaces the whole configuration first and pads the lists afterwards.
 */
#include "State/AUHostConfig.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using jsonfields::WhenAbsent;
using HostConfig = AUHostConfig;

const auto kHostFields = std::make_tuple(
    Field{"instrumentSlots", &HostConfig::instrumentSlots, WhenAbsent::keepDefault},
    Field{"inputEffectSlots", &HostConfig::inputEffectSlots, WhenAbsent::keepDefault},
    Field{"outputEffectSlots", &HostConfig::outputEffectSlots, WhenAbsent::keepDefault});

// Only ever grows a list: 3 saved effect slots become 8 with five empty ones, while 10 stay 10.
void padTo(AUHostConfig::Slots& slots, size_t count) {
    if (slots.size() < count) slots.resize(count);
}

} // namespace

void to_json(nlohmann::json& j, const AUHostConfig& config) {
    j = jsonfields::writeFields(config, kHostFields);
}

void from_json(const nlohmann::json& j, AUHostConfig& config) {
    config = jsonfields::readFields<AUHostConfig>(j, kHostFields);
    padTo(config.instrumentSlots, AUHostConfig::kInstrumentSlotCount);
    padTo(config.inputEffectSlots, AUHostConfig::kEffectSlotCount);
    padTo(config.outputEffectSlots, AUHostConfig::kEffectSlotCount);
}

} // namespace kr
