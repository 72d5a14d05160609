/*
 * Converts a channel pair to and from JSON, writing it directly but reading it through a wider
 * stand-alone struct so that the balance can be made legal first.
 */
#include "State/InputChannelPair.h"

#include "State/InputStrip.h"
#include "State/JsonFields.h"

namespace kr {
namespace {

using jsonfields::Field;
using Pair = InputChannelPair;

const auto kPairFields = std::make_tuple(Field{"left", &Pair::left}, Field{"right", &Pair::right},
                                         Field{"balance", &Pair::balance});

// A pair as stored, its balance as wide as JSON's.
struct StoredPair {
    int64_t left = 0;
    int64_t right = 0;
    double balance = 0;
};

const auto kStoredPairFields =
    std::make_tuple(Field{"left", &StoredPair::left}, Field{"right", &StoredPair::right},
                    Field{"balance", &StoredPair::balance});

} // namespace

void to_json(nlohmann::json& j, const InputChannelPair& pair) {
    j = jsonfields::writeFields(pair, kPairFields);
}

void from_json(const nlohmann::json& j, InputChannelPair& pair) {
    const auto stored = jsonfields::readFields<StoredPair>(j, kStoredPairFields);
    // The pair is replaced in one step after the fields are read, so a throwing read leaves it
    // unchanged.
    pair = {stored.left, stored.right, legalPan(stored.balance)};
}

} // namespace kr
