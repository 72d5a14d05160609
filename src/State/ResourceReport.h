#pragma once

#include "Audio/AudioDeviceInfo.h"
#include "State/KorvalinConfig.h"

#include <chrono>
#include <filesystem>
#include <span>
#include <string>

namespace kr {

// "resources.txt": the audio devices with the UIDs and rates a user needs to
// edit config.json by hand, and what the device and engine keys mean.
std::string resourceReport(std::span<const AudioDeviceInfo> devices,
                           std::chrono::system_clock::time_point generated);

// Writes the report atomically into the folder, stamped with the current time,
// and prints where it went; a failure is printed, never reported.
void writeResources(std::span<const AudioDeviceInfo> devices,
                    const std::filesystem::path& folder = KorvalinConfig::bundleResourceDir());

} // namespace kr
