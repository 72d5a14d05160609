/*
 * Tests a listener that merges bursts of audio device changes into one callback, 300 ms after the
 * last of them. Changes reach it from two sides, the simulated hardware's properties and a
 * notification, and the delay runs on ManualMainQueue, so time passes only when a test advances
 * it.
 */
#include "Audio/AudioDeviceListListener.h"

#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace kr {
namespace {

using namespace std::chrono_literals;

class AudioDeviceListListenerTest : public testing::Test {
protected:
    VirtualAudioDevice device(const std::string& name) {
        VirtualAudioDevice description;
        description.name = name;
        description.uid = name;
        description.inputStreams = {2};
        description.outputStreams = {2};
        return description;
    }

    ManualMainQueue queue;
    VirtualAudioHardware hardware{queue, VirtualAudioHardware::Clock::manual};
    NotificationCenter center;
    int calls = 0;
    // Declared last, so it is destroyed before the hardware, center and queue it was given and
    // before the counter its callback raises.
    AudioDeviceListListener listener{hardware, center, queue, [this] { ++calls; }};
};

TEST_F(AudioDeviceListListenerTest, ABurstOfChangesCallsOnce300msAfterTheLast) {
    const AudioDeviceID first =
        hardware.addDevice(device("First")).value(); // list and both defaults
    queue.advance(100ms);
    center.post(kInputFormatChangedNotification);
    queue.advance(100ms);
    const AudioDeviceID second = hardware.addDevice(device("Second")).value();
    ASSERT_EQ(hardware.setDefaultDevice(AudioScope::output, second), kAudioNoError);
    // The last change came at 200 ms. This step ends at 499 ms and the next at 500 ms, exactly 300
    // ms after it; a delay counted from the first change would have fired at 300 ms.
    queue.advance(299ms);
    EXPECT_EQ(calls, 0);
    queue.advance(1ms);
    EXPECT_EQ(calls, 1);
    queue.advance(1s);
    EXPECT_EQ(calls, 1);
    (void)first;
}

TEST_F(AudioDeviceListListenerTest, EachSourceTriggersIt) {
    const AudioDeviceID first = hardware.addDevice(device("First")).value();
    const AudioDeviceID second = hardware.addDevice(device("Second")).value();
    // Lets the call caused by adding the devices happen, so the count can start again from zero.
    queue.advance(1s);
    calls = 0;
    const std::function<void()> triggers[] = {
        [&] { hardware.removeDevice(second); },
        [&] { hardware.setDefaultDevice(AudioScope::input, first); },
        [&] { hardware.setDefaultDevice(AudioScope::output, first); },
        [&] { center.post(kInputFormatChangedNotification); },
        // From a device's own thread, as an input capture posts it.
        [&] { std::thread([&] { center.post(kInputFormatChangedNotification); }).join(); },
    };
    int expected = 0;
    for (const auto& trigger : triggers) {
        trigger();
        // Advancing the whole delay after each trigger keeps two of them from merging into one
        // call.
        queue.advance(300ms);
        EXPECT_EQ(calls, ++expected);
    }
    center.post("Korvalin.SomethingElse");
    hardware.setNominalSampleRate(first, 44100);
    queue.advance(1s);
    EXPECT_EQ(calls, expected) << "other notifications and device properties do not count";
}

TEST(AudioDeviceListListenerLifetime, AListenerGoneBeforeItsTimeCallsNothing) {
    ManualMainQueue queue;
    VirtualAudioHardware hardware(queue, VirtualAudioHardware::Clock::manual);
    NotificationCenter center;
    int calls = 0;
    auto listener =
        std::make_unique<AudioDeviceListListener>(hardware, center, queue, [&] { ++calls; });
    center.post(kInputFormatChangedNotification);
    queue.advance(100ms);
    // The delay still has 200 ms to run here. Neither that pending call nor the notification
    // posted afterwards may reach the callback.
    listener.reset();
    center.post(kInputFormatChangedNotification);
    queue.advance(1s);
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace kr
