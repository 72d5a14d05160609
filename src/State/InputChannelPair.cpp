#include "State/InputChannelPair.h"

#include "State/InputStrip.h"
#include "State/JsonFields.h"

namespace kr {
namespace {

using jsonfields::Field;
using P = InputChannelPair;

const auto kFields = std::make_tuple(Field{"left", &P::left}, Field{"right", &P::right},
                                     Field{"balance", &P::balance});

// A pair as stored, its balance as wide as JSON's.
struct StoredPair {
    int64_t left = 0;
    int64_t right = 0;
    double balance = 0;
};

const auto kStoredFields =
    std::make_tuple(Field{"left", &StoredPair::left}, Field{"right", &StoredPair::right},
                    Field{"balance", &StoredPair::balance});

} // namespace

void to_json(nlohmann::json& j, const InputChannelPair& pair) {
    j = jsonfields::writeFields(pair, kFields);
}

void from_json(const nlohmann::json& j, InputChannelPair& pair) {
    const auto stored = jsonfields::readFields<StoredPair>(j, kStoredFields);
    pair = {stored.left, stored.right, legalPan(stored.balance)};
}

} // namespace kr
