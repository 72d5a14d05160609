#include "State/SessionState.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using jsonfields::FieldError;
using jsonfields::Json;
using S = SessionState;

// Declaration order, which is also the decoding order: the first bad key is the one reported.
const auto kFields = std::make_tuple(
    Field{"headPos", &S::headPos}, Field{"loopIn", &S::loopIn}, Field{"loopOut", &S::loopOut},
    Field{"loopActive", &S::loopActive}, Field{"loopDivisions", &S::loopDivisions},
    Field{"tapeDir", &S::tapeDir}, Field{"tapeSpeed", &S::tapeSpeed}, Field{"playVol", &S::playVol},
    Field{"inputVol", &S::inputVol}, Field{"inputPan", &S::inputPan},
    Field{"overwriteMode", &S::overwriteMode}, Field{"refOn", &S::refOn},
    Field{"refStart", &S::refStart}, Field{"refLen", &S::refLen},
    Field{"cleanStack", &S::cleanStack}, Field{"tapeLength", &S::tapeLength},
    Field{"sampleRate", &S::sampleRate}, Field{"trackCount", &S::trackCount},
    Field{"activeTrack", &S::activeTrack}, Field{"trackVols", &S::trackVols},
    Field{"trackRefOn", &S::trackRefOn}, Field{"trackRefStart", &S::trackRefStart},
    Field{"trackRefLen", &S::trackRefLen}, Field{"trackSide", &S::trackSide},
    Field{"trackRefOnB", &S::trackRefOnB}, Field{"trackRefStartB", &S::trackRefStartB},
    Field{"trackRefLenB", &S::trackRefLenB}, Field{"trackPans", &S::trackPans},
    Field{"writeFX", &S::writeFX}, Field{"inputFX", &S::inputFX}, Field{"outputFX", &S::outputFX},
    Field{"trackMuted", &S::trackMuted}, Field{"writeEnds", &S::writeEnds});

} // namespace

std::expected<SessionState, std::string> SessionState::decode(std::string_view text) {
    try {
        const Json document = Json::parse(text);
        if (!document.is_object()) return std::unexpected("the file does not hold a JSON object");
        return document.get<SessionState>();
    } catch (const FieldError& error) {
        return std::unexpected(error.what());
    } catch (const Json::exception& error) {
        return std::unexpected("not valid JSON: " + jsonfields::libraryMessage(error));
    }
}

std::expected<std::string, std::string> SessionState::encode() const {
    try {
        const Json document = *this;
        jsonfields::requireFinite(document);
        // Objects keep their keys sorted, so the file lists them in ascending order.
        return document.dump(2) + "\n";
    } catch (const FieldError& error) {
        return std::unexpected(error.what());
    }
}

void to_json(nlohmann::json& j, const SessionState& state) {
    j = jsonfields::writeFields(state, kFields);
}

void from_json(const nlohmann::json& j, SessionState& state) {
    state = jsonfields::readFields<SessionState>(j, kFields);
}

} // namespace kr
