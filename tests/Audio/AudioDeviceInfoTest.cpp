/*
 * Checks the two text forms of an AudioDeviceInfo: the line that describes it and its JSON object.
 * The JSON must survive a round trip, and reading it back must throw when a key is absent or has
 * the wrong type.
 */
#include "Audio/AudioDeviceInfo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kr {
namespace {

AudioDeviceInfo studio() {
    return AudioDeviceInfo{.id = 7,
                           .uid = "S1",
                           .name = "Studio",
                           .hasInput = true,
                           .hasOutput = false,
                           .sampleRates = {44100, 48000},
                           .bufferSizeRange = {15, 4096}};
}

TEST(AudioDeviceInfo, DescriptionNamesDirectionsRatesAndBufferRange) {
    auto device = studio();
    EXPECT_EQ(device.description(), "  Studio [IN] (uid: S1, rates: 44100, 48000, buf: 15-4096)");
    device.hasOutput = true;
    EXPECT_EQ(device.description(),
              "  Studio [IN/OUT] (uid: S1, rates: 44100, 48000, buf: 15-4096)");
    device.hasInput = false;
    // With no rates the label stays and nothing follows it, hence "rates: ,".
    device.sampleRates = {};
    EXPECT_EQ(device.description(), "  Studio [OUT] (uid: S1, rates: , buf: 15-4096)");
}

TEST(AudioDeviceInfo, CodesWithFlatBufferKeysAndRequiresEveryKey) {
    nlohmann::json j = studio();
    // The nested buffer range is written as two keys on the top level.
    EXPECT_EQ(j["bufferMin"], 15);
    EXPECT_EQ(j["bufferMax"], 4096);
    EXPECT_EQ(j.get<AudioDeviceInfo>(), studio());
    for (const char* key :
         {"id", "uid", "name", "hasInput", "hasOutput", "sampleRates", "bufferMin", "bufferMax"}) {
        // Copying the full object each time leaves exactly one key missing per round.
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW(missing.get<AudioDeviceInfo>(), nlohmann::json::exception) << key;
    }
    auto mistyped = j;
    mistyped["hasInput"] = "yes";
    EXPECT_THROW(mistyped.get<AudioDeviceInfo>(), nlohmann::json::exception);
}

} // namespace
} // namespace kr
