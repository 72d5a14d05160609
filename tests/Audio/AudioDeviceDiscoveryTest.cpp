/*
 * Runs the device discovery functions against simulated hardware whose devices can lack properties
 * or report odd ones. The fixture installs that hardware as the global AudioHardware, which the
 * free functions under test query without being handed it. The tests cover which devices are
 * listed, how rates and buffer sizes are normalised, which values replace missing ones, and how
 * channels are named and UIDs looked up.
 */
#include "Audio/AudioDeviceDiscovery.h"

#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"

#include <gtest/gtest.h>
#include <limits>

namespace kr {
namespace {

// Builds a complete device that allows only 48000 Hz and buffers of 64 to 2048 frames; tests then
// alter single properties. Each number in the stream lists is the channel count of one stream.
VirtualAudioDevice device(const std::string& name, std::vector<uint32_t> inputs,
                          std::vector<uint32_t> outputs) {
    VirtualAudioDevice description;
    description.name = name;
    description.uid = name + "-uid";
    description.inputStreams = std::move(inputs);
    description.outputStreams = std::move(outputs);
    description.sampleRateRanges = std::vector<AudioValueRange>{{48000, 48000}};
    description.bufferFrameSizeRange = AudioValueRange{64, 2048};
    return description;
}

class AudioDeviceDiscovery : public testing::Test {
protected:
    void SetUp() override { AudioHardware::install(&hardware); }
    // Takes the hardware out again before the fixture's members are destroyed, so the global
    // pointer does not outlive it.
    void TearDown() override { AudioHardware::install(nullptr); }

    // clang-format off
    AudioDeviceID add(VirtualAudioDevice description) { return hardware.addDevice(std::move(description)).value(); }
    // clang-format on

    ManualMainQueue queue;
    VirtualAudioHardware hardware{queue, VirtualAudioHardware::Clock::manual};
};

TEST_F(AudioDeviceDiscovery, ListsUsableDevicesInSystemOrderWithTheirRatesAndBufferSizes) {
    struct Row {
        VirtualAudioDevice description;
        std::optional<AudioDeviceInfo> listed; // nothing: left out
    };
    // Works on a copy and returns it, so a row can change one property inside its initialiser.
    auto with = [](VirtualAudioDevice d, auto change) {
        change(d);
        return d;
    };
    std::vector<Row> rows;
    // clang-format off
    rows.push_back({device("Output only", {}, {2}), AudioDeviceInfo{0, "Output only-uid", "Output only", false, true, {48000}, {64, 2048}}});
    // Streams without channels do not count, so this device has neither input nor output and is
    // left out.
    rows.push_back({device("Silent", {0}, {0, 0}), std::nullopt});
    // A continuous range is turned into the common rates inside it. 8000 is the lower bound but
    // not one of those rates, so the list starts at 44100.
    rows.push_back({with(device("Wide", {2}, {}), [](auto& d) { d.sampleRateRanges = {{{8000, 96000}}}; }),
                    AudioDeviceInfo{0, "Wide-uid", "Wide", true, false, {44100, 48000, 88200, 96000}, {64, 2048}}});
    // Both bounds are inclusive: 44100 and 96000 are listed.
    rows.push_back({with(device("Bounds", {1}, {1}), [](auto& d) { d.sampleRateRanges = {{{44100, 96000}}}; }),
                    AudioDeviceInfo{0, "Bounds-uid", "Bounds", true, true, {44100, 48000, 88200, 96000}, {64, 2048}}});
    // Three single-rate ranges give two rates, since the repeated 44100 is listed once.
    rows.push_back({with(device("Doubled", {2}, {}),
                         [](auto& d) { d.sampleRateRanges = {{{44100, 44100}, {48000, 48000}, {44100, 44100}}}; }),
                    AudioDeviceInfo{0, "Doubled-uid", "Doubled", true, false, {44100, 48000}, {64, 2048}}});
    // None of the common rates lies between 8000 and 22050. The device is still listed, with no
    // rates, and the 44100 fallback does not apply.
    rows.push_back({with(device("Odd", {2}, {}), [](auto& d) { d.sampleRateRanges = {{{8000, 22050}}}; }),
                    AudioDeviceInfo{0, "Odd-uid", "Odd", true, false, {}, {64, 2048}}});
    // The fallback of 44100 covers both a missing property and, in the next row, an empty list of
    // ranges.
    rows.push_back({with(device("Unrated", {2}, {}), [](auto& d) { d.sampleRateRanges.reset(); }),
                    AudioDeviceInfo{0, "Unrated-uid", "Unrated", true, false, {44100}, {64, 2048}}});
    rows.push_back({with(device("No ranges", {2}, {}), [](auto& d) { d.sampleRateRanges = std::vector<AudioValueRange>{}; }),
                    AudioDeviceInfo{0, "No ranges-uid", "No ranges", true, false, {44100}, {64, 2048}}});
    rows.push_back({with(device("No buffer range", {2}, {}), [](auto& d) { d.bufferFrameSizeRange.reset(); }),
                    AudioDeviceInfo{0, "No buffer range-uid", "No buffer range", true, false, {48000}, {256, 1024}}});
    // Fractions are cut off, not rounded: 15.9 becomes 15 and 4096.7 becomes 4096.
    rows.push_back({with(device("Fractions", {2}, {}), [](auto& d) { d.bufferFrameSizeRange = {{15.9, 4096.7}}; }),
                    AudioDeviceInfo{0, "Fractions-uid", "Fractions", true, false, {48000}, {15, 4096}}});
    // Values outside the unsigned 32-bit range are clamped: -5 becomes 0 and 1e12 the largest
    // value.
    rows.push_back({with(device("Wild range", {2}, {}), [](auto& d) { d.bufferFrameSizeRange = {{-5, 1e12}}; }),
                    AudioDeviceInfo{0, "Wild range-uid", "Wild range", true, false, {48000},
                                    {0, std::numeric_limits<uint32_t>::max()}}});
    // A device missing its name or its UID is left out, even with working streams in both
    // directions.
    rows.push_back({with(device("Nameless", {2}, {2}), [](auto& d) { d.name.reset(); }), std::nullopt});
    rows.push_back({with(device("UID-less", {2}, {2}), [](auto& d) { d.uid.reset(); }), std::nullopt});
    // clang-format on

    std::vector<AudioDeviceInfo> expected;
    for (Row& row : rows) {
        const AudioDeviceID id = add(row.description);
        if (!row.listed) continue;
        // The hardware assigns the ID when the device is added, so the expected entry takes it
        // over only now.
        row.listed->id = id;
        expected.push_back(*row.listed);
    }
    EXPECT_EQ(enumerateAudioDevices(), expected);
}

TEST_F(AudioDeviceDiscovery, DescribesAnEnumeratedDevice) {
    VirtualAudioDevice studio = device("Studio", {2}, {});
    studio.uid = "S1";
    studio.sampleRateRanges = {{{44100, 44100}, {48000, 48000}}};
    studio.bufferFrameSizeRange = AudioValueRange{15, 4096};
    add(studio);
    const auto devices = enumerateAudioDevices();
    ASSERT_EQ(devices.size(), 1u);
    // clang-format off
    EXPECT_EQ(devices[0].description(), "  Studio [IN] (uid: S1, rates: 44100, 48000, buf: 15-4096)");
}

TEST_F(AudioDeviceDiscovery, CountsAndNamesInputChannels) {
    // Channels are counted across streams: 2 and 1 make 3. The second has an empty name, so it
    // falls back to its position counted from one, "IN 2".
    VirtualAudioDevice named = device("Named", {2, 1}, {});
    named.inputChannelNames = {"Mic", "", "Line"};
    const AudioDeviceID namedID = add(named);
    const AudioDeviceID plainID = add(device("Plain", {3}, {2}));
    const AudioDeviceID outputID = add(device("Output", {}, {2}));

    EXPECT_EQ(deviceInputChannelCount(namedID), 3);
    EXPECT_EQ(deviceInputChannelNames(namedID, 3), (std::vector<std::string>{"Mic", "IN 2", "Line"}));
    EXPECT_EQ(deviceInputChannelNames(plainID, 3), (std::vector<std::string>{"IN 1", "IN 2", "IN 3"}));
    // clang-format on
    EXPECT_EQ(deviceInputChannelNames(plainID, 0), std::vector<std::string>{});
    EXPECT_EQ(deviceInputChannelCount(outputID), 0);
    EXPECT_TRUE(deviceHasStreams(plainID, AudioScope::input));
    EXPECT_FALSE(deviceHasStreams(outputID, AudioScope::input));

    // No device has this ID. Every query still answers: counts are 0, the UID is empty, and rates
    // and buffer sizes take the same fallbacks as a device without those properties.
    constexpr AudioDeviceID unknown = 4242;
    EXPECT_EQ(deviceInputChannelCount(unknown), 0);
    EXPECT_FALSE(deviceHasStreams(unknown, AudioScope::output));
    EXPECT_EQ(getDeviceUID(unknown), std::nullopt);
    EXPECT_EQ(getDeviceSampleRates(unknown), std::vector<double>{44100});
    EXPECT_EQ(getDeviceBufferSizeRange(unknown), (AudioDeviceInfo::BufferSizeRange{256, 1024}));
    EXPECT_EQ(getDeviceUID(plainID), "Plain-uid");
}

TEST_F(AudioDeviceDiscovery, FindsTheFirstDeviceWithAUID) {
    // The UID is derived from the name, so both devices share one and the earlier entry in the
    // list wins.
    const AudioDeviceID first = add(device("Twin", {2}, {}));
    const AudioDeviceID second = add(device("Twin", {2}, {}));
    ASSERT_NE(first, second);
    const auto devices = enumerateAudioDevices();
    EXPECT_EQ(findDeviceByUID("Twin-uid", devices), first);
    EXPECT_EQ(findDeviceByUID("Other-uid", devices), std::nullopt);
    // The search looks only at the list it is given; with an empty list it finds nothing, although
    // the hardware has the device.
    EXPECT_EQ(findDeviceByUID("Twin-uid", {}), std::nullopt);
}

} // namespace
} // namespace kr
