/*
 * Turns a session into JSON text and back through one table that pairs each key with its member.
 * Decoding parses the text, insists on an object at the top level and lets from_json read the
 * fields; encoding builds the document through to_json, checks its numbers and prints it. The
 * exceptions caught on the way become error texts, so callers test a result. A member added to the
 * struct is neither saved nor restored until it has a row in the table.
 */
#include "State/SessionState.h"

#include "State/JsonFields.h"

namespace kr {

namespace {

using jsonfields::Field;
using jsonfields::FieldError;
using jsonfields::Json;
using Session = SessionState;

// Declaration order, which is also the decoding order: the first bad key is the one reported.
const auto kSessionFields = std::make_tuple(
    Field{"headPos", &Session::headPos}, Field{"loopIn", &Session::loopIn},
    Field{"loopOut", &Session::loopOut}, Field{"loopActive", &Session::loopActive},
    Field{"loopDivisions", &Session::loopDivisions}, Field{"tapeDir", &Session::tapeDir},
    Field{"tapeSpeed", &Session::tapeSpeed}, Field{"playVol", &Session::playVol},
    Field{"inputVol", &Session::inputVol}, Field{"inputPan", &Session::inputPan},
    Field{"overwriteMode", &Session::overwriteMode}, Field{"refOn", &Session::refOn},
    Field{"refStart", &Session::refStart}, Field{"refLen", &Session::refLen},
    Field{"cleanStack", &Session::cleanStack}, Field{"tapeLength", &Session::tapeLength},
    Field{"sampleRate", &Session::sampleRate}, Field{"trackCount", &Session::trackCount},
    Field{"activeTrack", &Session::activeTrack}, Field{"trackVols", &Session::trackVols},
    Field{"trackRefOn", &Session::trackRefOn}, Field{"trackRefStart", &Session::trackRefStart},
    Field{"trackRefLen", &Session::trackRefLen}, Field{"trackSide", &Session::trackSide},
    Field{"trackRefOnB", &Session::trackRefOnB}, Field{"trackRefStartB", &Session::trackRefStartB},
    Field{"trackRefLenB", &Session::trackRefLenB}, Field{"trackPans", &Session::trackPans},
    Field{"writeFX", &Session::writeFX}, Field{"inputFX", &Session::inputFX},
    Field{"outputFX", &Session::outputFX}, Field{"trackMuted", &Session::trackMuted},
    Field{"writeEnds", &Session::writeEnds});

} // namespace

std::expected<SessionState, std::string> SessionState::decode(std::string_view text) {
    try {
        const Json document = Json::parse(text);
        // Text such as "[]" or "3" is valid JSON and parses, so it gets its own message here
        // before a key is looked up.
        if (!document.is_object()) return std::unexpected("the file does not hold a JSON object");
        return document.get<SessionState>();
    } catch (const FieldError& error) {
        // A field error goes out with its text unchanged; the library's errors below get a prefix.
        return std::unexpected(error.what());
    } catch (const Json::exception& error) {
        return std::unexpected("not valid JSON: " + jsonfields::libraryMessage(error));
    }
}

std::expected<std::string, std::string> SessionState::encode() const {
    try {
        // The conversion calls to_json below, found through the argument's namespace.
        const Json document = *this;
        // Has to run before dump, which prints NaN and infinity as null: a required number such as
        // playVol would then not decode.
        jsonfields::requireFinite(document);
        // Objects keep their keys sorted, so the file lists them in ascending order.
        return document.dump(2) + "\n";
    } catch (const FieldError& error) {
        return std::unexpected(error.what());
    }
}

void to_json(nlohmann::json& j, const SessionState& state) {
    j = jsonfields::writeFields(state, kSessionFields);
}

// The fields are read into a new object first, so a throw leaves `state` as it was.
void from_json(const nlohmann::json& j, SessionState& state) {
    state = jsonfields::readFields<SessionState>(j, kSessionFields);
}

} // namespace kr
