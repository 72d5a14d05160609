#include "State/InputStrip.h"

#include "State/JsonFields.h"

namespace kr {
namespace {

using jsonfields::Field;
using S = InputStrip;

const auto kFields = std::make_tuple(Field{"gain", &S::gain}, Field{"pan", &S::pan},
                                     Field{"mute", &S::mute}, Field{"solo", &S::solo});

} // namespace

void to_json(nlohmann::json& j, const InputStrip& strip) {
    j = jsonfields::writeFields(strip, kFields);
}

void from_json(const nlohmann::json& j, InputStrip& strip) {
    strip = jsonfields::readFields<InputStrip>(j, kFields);
}

} // namespace kr
