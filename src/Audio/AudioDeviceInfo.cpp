/*
 * Writes a device as one line of text for people and as a flat JSON object for storage. to_json()
 * and from_json() share the same eight keys, so a key renamed or added in one has to change in the
 * other.
 */
#include "Audio/AudioDeviceInfo.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace kr {

std::string AudioDeviceInfo::description() const {
    std::string directions;
    if (hasInput) directions = "IN";
    // Gives "IN", "OUT", "IN/OUT", or nothing when the device has neither direction.
    if (hasOutput) directions += directions.empty() ? "OUT" : "/OUT";
    std::string rates;
    for (double rate : sampleRates) {
        char text[32];
        // Rates are rounded to whole hertz in the text only: 47999.6 prints as 48000, while the
        // JSON keeps the double.
        std::snprintf(text, sizeof text, "%.0f", rate);
        if (!rates.empty()) rates += ", ";
        rates += text;
    }
    return "  " + name + " [" + directions + "] (uid: " + uid + ", rates: " + rates +
           ", buf: " + std::to_string(bufferSizeRange.min) + "-" +
           std::to_string(bufferSizeRange.max) + ")";
}

void to_json(nlohmann::json& j, const AudioDeviceInfo& device) {
    j = nlohmann::json{{"id", device.id},
                       {"uid", device.uid},
                       {"name", device.name},
                       {"hasInput", device.hasInput},
                       {"hasOutput", device.hasOutput},
                       {"sampleRates", device.sampleRates},
                       {"bufferMin", device.bufferSizeRange.min},
                       {"bufferMax", device.bufferSizeRange.max}};
}

void from_json(const nlohmann::json& j, AudioDeviceInfo& device) {
    // at() throws on a missing key and get_to() on a value of the wrong type. Fields read before
    // the throw have already been overwritten, so a caller that catches it should discard the
    // device.
    j.at("id").get_to(device.id);
    j.at("uid").get_to(device.uid);
    j.at("name").get_to(device.name);
    j.at("hasInput").get_to(device.hasInput);
    j.at("hasOutput").get_to(device.hasOutput);
    j.at("sampleRates").get_to(device.sampleRates);
    j.at("bufferMin").get_to(device.bufferSizeRange.min);
    j.at("bufferMax").get_to(device.bufferSizeRange.max);
}

} // namespace kr
