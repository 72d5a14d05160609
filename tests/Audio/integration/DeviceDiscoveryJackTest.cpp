/*
 * Connects to a JACK server, installs that hardware and checks what device discovery reports for
 * the system device: its name, directions, sample rate, buffer sizes and input channels. Without a
 * named server the test is skipped.
 */
#include "Audio/AudioDeviceDiscovery.h"
#include "Platform/Audio/RtAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace kr {
namespace {

// Against the JACK dummy server that scripts/test starts (48000 Hz).
TEST(DeviceDiscoveryOnJack, ListsTheSystemDeviceAt48000) {
    if (!std::getenv("JACK_DEFAULT_SERVER")) GTEST_SKIP() << "no JACK server named";
    ManualMainQueue queue;
    auto hardware = RtAudioHardware::connect(RtAudioApi::jack, queue);
    ASSERT_TRUE(hardware) << "status " << hardware.error();
    // The discovery functions below take no hardware argument, so it must be installed before they
    // are called.
    AudioHardware::install(hardware->get());

    const auto devices = enumerateAudioDevices();
    const auto system = findDeviceByUID("jack:system", devices);
    ASSERT_TRUE(system);
    // The id was looked up in this same list, so the search finds it and the result can be
    // dereferenced.
    const AudioDeviceInfo& info = *std::ranges::find(devices, *system, &AudioDeviceInfo::id);
    EXPECT_EQ(info.name, "system");
    EXPECT_TRUE(info.hasInput);
    EXPECT_TRUE(info.hasOutput);
    EXPECT_EQ(info.sampleRates, std::vector<double>{48000});
    EXPECT_EQ(info.bufferSizeRange, (AudioDeviceInfo::BufferSizeRange{256, 1024}))
        << "JACK reports no range";
    EXPECT_EQ(deviceInputChannelCount(*system), 2);
    EXPECT_EQ(deviceInputChannelNames(*system, 2), (std::vector<std::string>{"IN 1", "IN 2"}));

    // Uninstalled while `hardware` is still in scope, so no pointer to a destroyed object stays
    // behind.
    AudioHardware::install(nullptr);
}

} // namespace
} // namespace kr
