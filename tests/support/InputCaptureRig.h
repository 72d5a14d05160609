#pragma once

#include "Audio/AudioDeviceDiscovery.h"
#include "Audio/DeviceInputCapture.h"
#include "Platform/Audio/VirtualAudioHardware.h"
#include "Platform/Queues/ManualMainQueue.h"
#include "State/InputRoutingStore.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kr::test {

// Silent virtual input devices on a manual clock, installed as the process's
// audio hardware while the rig lives, and real captures of them. Declare the
// rig before the captures so that they go first.
class InputCaptureRig {
public:
    InputCaptureRig() { AudioHardware::install(&hardware_); }
    ~InputCaptureRig() { AudioHardware::install(nullptr); }
    InputCaptureRig(const InputCaptureRig&) = delete;
    InputCaptureRig& operator=(const InputCaptureRig&) = delete;

    // Plugs in a device named and identified by uid; returns it as listed.
    AudioDeviceInfo add(const std::string& uid, uint32_t channels,
                        VirtualInputSignal input = VirtualInputSignal::silence()) {
        VirtualAudioDevice description;
        description.name = uid;
        description.uid = uid;
        description.inputStreams = {channels};
        description.input = std::move(input);
        const AudioDeviceID id = hardware_.addDevice(std::move(description)).value();
        for (const AudioDeviceInfo& info : enumerateAudioDevices())
            if (info.id == id) return info;
        ADD_FAILURE() << "device not listed";
        return {};
    }

    std::shared_ptr<DeviceInputCapture> capture(const AudioDeviceInfo& device) {
        auto capture = DeviceInputCapture::make(device, 48000, 256);
        if (!capture) {
            ADD_FAILURE() << capture.error().description;
            return nullptr;
        }
        return std::move(*capture);
    }

    // A fresh device's capture in one call.
    std::shared_ptr<DeviceInputCapture> capture(const std::string& uid, uint32_t channels) {
        return capture(add(uid, channels));
    }

    // The device's input delivers this many frames to its started captures.
    void pull(const AudioDeviceInfo& device, uint32_t frames) { hardware_.pull(device.id, frames); }

private:
    ManualMainQueue queue_;
    VirtualAudioHardware hardware_{queue_, VirtualAudioHardware::Clock::manual};
};

// The collection attached to these captures, each offered and enabled.
inline void attachAll(InputRoutingStore& collection,
                      const std::vector<std::shared_ptr<DeviceInputCapture>>& captures) {
    std::vector<AudioDeviceInfo> offered;
    std::vector<std::string> uids;
    for (const auto& capture : captures) {
        offered.push_back(capture->device());
        uids.push_back(capture->device().uid);
    }
    collection.attach(captures, offered, uids, {});
}

inline float leftTarget(DeviceInputCapture& capture, int32_t channel) {
    return kr_atomic_float_load(capture.matrix().targets(), InputMatrix::kLeftTargets + channel);
}

inline float rightTarget(DeviceInputCapture& capture, int32_t channel) {
    return kr_atomic_float_load(capture.matrix().targets(), InputMatrix::kRightTargets + channel);
}

} // namespace kr::test
