/*
 * Codes an input strip to and from JSON through field lists: writing takes the strip as it is,
 * while reading goes through a wider stored form whose gain and pan are clamped before narrowing.
 */
#include "State/InputStrip.h"

#include "State/JsonFields.h"

#include <algorithm>
#include <cmath>

namespace kr {
namespace {

using jsonfields::Field;
using Strip = InputStrip;

const auto kStripFields = std::make_tuple(Field{"gain", &Strip::gain}, Field{"pan", &Strip::pan},
                                          Field{"mute", &Strip::mute}, Field{"solo", &Strip::solo});

// A strip as stored, its numbers as wide as JSON's.
struct StoredStrip {
    // Read as a float, 1e39 would fail to decode; as a double it arrives and is clamped to 2.
    double gain = 1;
    double pan = 0;
    bool mute = false;
    bool solo = false;
};

const auto kStoredStripFields =
    std::make_tuple(Field{"gain", &StoredStrip::gain}, Field{"pan", &StoredStrip::pan},
                    Field{"mute", &StoredStrip::mute}, Field{"solo", &StoredStrip::solo});

// The finite test comes first because clamp would pass NaN through. A gain of 3.5 becomes 2, an
// infinite one 1.
float legal(double value, double low, double high, float fallback) {
    return std::isfinite(value) ? static_cast<float>(std::clamp(value, low, high)) : fallback;
}

} // namespace

float legalGain(double gain) {
    return legal(gain, 0, 2, 1.0f);
}

float legalPan(double pan) {
    return legal(pan, -1, 1, 0.0f);
}

void to_json(nlohmann::json& j, const InputStrip& strip) {
    j = jsonfields::writeFields(strip, kStripFields);
}

void from_json(const nlohmann::json& j, InputStrip& strip) {
    const auto stored = jsonfields::readFields<StoredStrip>(j, kStoredStripFields);
    // Reached only when all four keys decoded, so a failure leaves strip unchanged.
    strip = {legalGain(stored.gain), legalPan(stored.pan), stored.mute, stored.solo};
}

} // namespace kr
