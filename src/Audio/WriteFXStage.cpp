/*
 * Stores one stage as a JSON object and reads it back; a missing key throws, with the fields
 * before it already assigned.
 */
#include "Audio/WriteFXStage.h"

#include "Platform/Text/JsonCoding.h"

namespace kr {

void to_json(nlohmann::json& j, const WriteFXStage& stage) {
    j = nlohmann::json{{"enabled", stage.enabled}, {"sane", stage.sane}, {"mess", stage.mess}};
}

void from_json(const nlohmann::json& j, WriteFXStage& stage) {
    stage.enabled = j.at("enabled").get<bool>();
    stage.sane = jsonFloat(j.at("sane"));
    stage.mess = jsonFloat(j.at("mess"));
}

} // namespace kr
