/*
 * Converts one parameter set to and from JSON; decoding writes in place, so a missing mix throws
 * after param1 and param2 are replaced.
 */
#include "Audio/FXSlotParams.h"

#include "Platform/Text/JsonCoding.h"

namespace kr {

void to_json(nlohmann::json& j, const FXSlotParams& params) {
    j = nlohmann::json{{"param1", params.param1}, {"param2", params.param2}, {"mix", params.mix}};
}

void from_json(const nlohmann::json& j, FXSlotParams& params) {
    params.param1 = jsonFloat(j.at("param1"));
    params.param2 = jsonFloat(j.at("param2"));
    params.mix = jsonFloat(j.at("mix"));
}

} // namespace kr
