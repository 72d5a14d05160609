/*
 * Finds a stage's settings by its kind and converts the whole chain to and from one JSON object.
 * Both conversions loop over kAllWriteFXKinds, so a kind left out of that array would be neither
 * saved nor read.
 */
#include "Audio/WriteVuzuzoveSettings.h"

#include <nlohmann/json.hpp>
#include <string>

namespace kr {

WriteFXStage& WriteVuzuzoveSettings::stage(WriteFXKind kind) {
    switch (kind) {
    case WriteFXKind::attenuation:
        return attenuation;
    case WriteFXKind::toneLoss:
        return toneLoss;
    case WriteFXKind::hiss:
        return hiss;
    case WriteFXKind::saturate:
        return saturate;
    case WriteFXKind::warp:
        return warp;
    case WriteFXKind::smear:
        return smear;
    case WriteFXKind::crush:
        return crush;
    }
    return crush; // unreachable: the switch covers every kind
}

const WriteFXStage& WriteVuzuzoveSettings::stage(WriteFXKind kind) const {
    // The non-const overload only picks a member and writes nothing, so casting const away here
    // modifies no object.
    return const_cast<WriteVuzuzoveSettings*>(this)->stage(kind);
}

void to_json(nlohmann::json& j, const WriteVuzuzoveSettings& settings) {
    j = nlohmann::json{{"autoAttenuate", settings.autoAttenuate}};
    for (WriteFXKind kind : kAllWriteFXKinds) {
        j[std::string(rawValue(kind))] = settings.stage(kind);
    }
}

void from_json(const nlohmann::json& j, WriteVuzuzoveSettings& settings) {
    // Decoded into a local first: if a key is missing, the exception leaves the caller's settings
    // as they were.
    WriteVuzuzoveSettings decoded;
    decoded.autoAttenuate = j.at("autoAttenuate").get<bool>();
    for (WriteFXKind kind : kAllWriteFXKinds) {
        j.at(std::string(rawValue(kind))).get_to(decoded.stage(kind));
    }
    settings = decoded;
}

} // namespace kr
