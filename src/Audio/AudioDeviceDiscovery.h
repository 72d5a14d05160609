#pragma once

#include "Audio/AudioDeviceInfo.h"
#include "Platform/Audio/AudioTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// Reads of the system's audio devices (AudioHardware::system()). None of them
// fails: each falls back to a plain value. Safe from any thread.

// The devices in the system's order; a device whose name or UID cannot be
// read, or that has no channel in either direction, is left out.
std::vector<AudioDeviceInfo> enumerateAudioDevices();
std::optional<std::string> getDeviceUID(AudioDeviceID device);
// Whether any stream buffer of the device in that scope has a channel.
bool deviceHasStreams(AudioDeviceID device, AudioScope scope);
// Discrete rates as given, ranges as the standard rates inside them; sorted,
// without repeats. [44100] when the device reports none.
std::vector<double> getDeviceSampleRates(AudioDeviceID device);
// (256, 1024) when the device does not report it.
AudioDeviceInfo::BufferSizeRange getDeviceBufferSizeRange(AudioDeviceID device);
std::optional<AudioDeviceID> findDeviceByUID(const std::string& uid,
                                             const std::vector<AudioDeviceInfo>& devices);
int64_t deviceInputChannelCount(AudioDeviceID device);
// `count` names; a channel without a name is "IN " and its number.
std::vector<std::string> deviceInputChannelNames(AudioDeviceID device, int64_t count);

} // namespace kr
