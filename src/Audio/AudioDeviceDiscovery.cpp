/*
 * Describes the system's audio devices by asking AudioHardware::system() anew at each hardware
 * read and putting a plain value in place of a failed one. enumerateAudioDevices() walks the
 * device ids and builds its entries with the other functions here, while findDeviceByUID()
 * searches such a list without touching the hardware. Nothing is cached, so a list describes the
 * devices as they were when it was built.
 */
#include "Audio/AudioDeviceDiscovery.h"

#include "Platform/Audio/AudioHardware.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

namespace kr {

namespace {

constexpr std::array<double, 6> kStandardRates{44100, 48000, 88200, 96000, 176400, 192000};
constexpr double kFallbackRate = 44100;
constexpr AudioDeviceInfo::BufferSizeRange kFallbackBufferSizes{256, 1024};

// Drops the fraction; a value a driver got wrong saturates instead of
// overflowing.
uint32_t toFrames(double value) {
    // The negated comparison also catches NaN, which compares false with everything and must not
    // reach the cast.
    if (!(value > 0)) return 0;
    // Casting a double outside the range of uint32_t is undefined, so 5e9 gives 4294967295 here,
    // while 15.9 passes on and gives 15.
    if (value >= double(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

} // namespace

std::vector<AudioDeviceInfo> enumerateAudioDevices() {
    AudioHardware& hardware = AudioHardware::system();
    std::vector<AudioDeviceInfo> result;
    // A failed read of the device list counts as no devices.
    for (AudioDeviceID id : hardware.devices().value_or(std::vector<AudioDeviceID>{})) {
        auto name = hardware.name(id);
        auto uid = hardware.uid(id);
        if (!name || !uid) continue;
        const bool hasInput = deviceHasStreams(id, AudioScope::input);
        const bool hasOutput = deviceHasStreams(id, AudioScope::output);
        if (!hasInput && !hasOutput) continue;
        result.push_back(AudioDeviceInfo{id, *uid, *name, hasInput, hasOutput,
                                         getDeviceSampleRates(id), getDeviceBufferSizeRange(id)});
    }
    return result;
}

std::optional<std::string> getDeviceUID(AudioDeviceID device) {
    auto uid = AudioHardware::system().uid(device);
    if (!uid) return std::nullopt;
    return *uid;
}

// Buffers without channels do not count: channel counts of 0 and 2 give true, while a single 0, an
// empty list or a failed read gives false.
bool deviceHasStreams(AudioDeviceID device, AudioScope scope) {
    auto streams = AudioHardware::system().streamConfiguration(device, scope);
    return streams &&
           std::ranges::any_of(*streams, [](uint32_t channels) { return channels >= 1; });
}

std::vector<double> getDeviceSampleRates(AudioDeviceID device) {
    auto ranges = AudioHardware::system().availableNominalSampleRates(device);
    if (!ranges || ranges->empty()) return {kFallbackRate};
    std::vector<double> rates;
    for (const AudioValueRange& range : *ranges) {
        // A range whose ends are equal is one discrete rate and is kept even when it is not a
        // standard one.
        if (range.minimum == range.maximum) {
            rates.push_back(range.minimum);
            continue;
        }
        for (double rate : kStandardRates)
            if (range.minimum <= rate && rate <= range.maximum) rates.push_back(rate);
    }
    // unique() drops only neighbouring repeats, so the sort has to come first. A discrete 44100
    // and a range of 44100 to 96000 collect 44100 twice, and end as 44100, 48000, 88200 and 96000.
    std::ranges::sort(rates);
    const auto repeats = std::ranges::unique(rates);
    rates.erase(repeats.begin(), repeats.end());
    return rates;
}

AudioDeviceInfo::BufferSizeRange getDeviceBufferSizeRange(AudioDeviceID device) {
    auto range = AudioHardware::system().bufferFrameSizeRange(device);
    if (!range) return kFallbackBufferSizes;
    return {toFrames(range->minimum), toFrames(range->maximum)};
}

// The match is exact, and the first device in the list wins if a UID occurs twice.
std::optional<AudioDeviceID> findDeviceByUID(const std::string& uid,
                                             const std::vector<AudioDeviceInfo>& devices) {
    auto found = std::ranges::find(devices, uid, &AudioDeviceInfo::uid);
    if (found == devices.end()) return std::nullopt;
    return found->id;
}

int64_t deviceInputChannelCount(AudioDeviceID device) {
    auto streams = AudioHardware::system().streamConfiguration(device, AudioScope::input);
    if (!streams) return 0;
    // The int64_t start value makes the sum 64-bit. Streams of 2 and 8 channels give 10.
    return std::accumulate(streams->begin(), streams->end(), int64_t{0});
}

std::vector<std::string> deviceInputChannelNames(AudioDeviceID device, int64_t count) {
    AudioHardware& hardware = AudioHardware::system();
    std::vector<std::string> names;
    for (int64_t i = 0; i < count; ++i) {
        // Elements are numbered from 1, so index 0 asks for element 1 and falls back to "IN 1". An
        // empty name is treated like a missing one.
        auto name = hardware.inputElementName(device, static_cast<uint32_t>(i + 1));
        names.push_back(name && !name->empty() ? *name : "IN " + std::to_string(i + 1));
    }
    return names;
}

} // namespace kr
