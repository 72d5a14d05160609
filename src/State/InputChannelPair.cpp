#include "State/InputChannelPair.h"

#include "State/JsonFields.h"

namespace kr {
namespace {

using jsonfields::Field;
using P = InputChannelPair;

const auto kFields = std::make_tuple(Field{"left", &P::left}, Field{"right", &P::right},
                                     Field{"balance", &P::balance});

} // namespace

void to_json(nlohmann::json& j, const InputChannelPair& pair) {
    j = jsonfields::writeFields(pair, kFields);
}

void from_json(const nlohmann::json& j, InputChannelPair& pair) {
    pair = jsonfields::readFields<InputChannelPair>(j, kFields);
}

} // namespace kr
