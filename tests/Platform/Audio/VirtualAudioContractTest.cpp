/*
 * Runs the shared audio unit contract against the virtual backend, with one device that has both
 * two inputs and two outputs, since the contract's set-up fails unless it finds a default device
 * on each side.
 */
#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/AudioUnitContract.h"

namespace kr::test {
namespace {

std::unique_ptr<AudioHardware> virtualStudio(MainQueue& queue) {
    auto hardware = std::make_unique<VirtualAudioHardware>(queue);
    VirtualAudioDevice device;
    device.name = "Studio";
    device.uid = "virtual:Studio";
    device.inputStreams = {2};
    device.outputStreams = {2};
    device.input = VirtualInputSignal::tone(440, 0.5f);
    EXPECT_TRUE(hardware->addDevice(device));
    return hardware;
}

INSTANTIATE_TEST_SUITE_P(Virtual, AudioUnitContract,
                         testing::Values(AudioBackendCase{"virtual", &virtualStudio}),
                         backendCaseName);

} // namespace
} // namespace kr::test
