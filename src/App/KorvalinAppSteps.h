#pragma once

// What the files of the application's steps share (start-up, hot swap, input
// loading, the sampler's engine): the worker hop and the device lookups. For
// those files only.

#include "App/KorvalinApp.h"
#include "Audio/AudioDeviceDiscovery.h"
#include "Platform/Queues/CancelToken.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Text/DecimalText.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace kr {

// What one start-up carries from phase to phase.
struct KorvalinApp::Startup {
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::vector<AudioDeviceInfo> devices;
    KorvalinConfig config;
    std::shared_ptr<AudioEngine> engine;
    // Stops the session restore when start-up is cancelled.
    CancelToken cancel;
};

template <class Work, class Then> void KorvalinApp::inBackground(Work work, Then then) {
    std::weak_ptr<KorvalinApp*> weak = self_;
    environment_.background([weak, work = std::move(work), then = std::move(then)]() mutable {
        auto result = work();
        MainQueue::main().post(
            [weak, result = std::move(result), then = std::move(then)]() mutable {
                if (auto self = weak.lock()) then(**self, std::move(result));
            });
    });
}

inline std::string timingLine(const char* label, double seconds) {
    return std::string(label) + ": " + fixedText(seconds, 3) + "s";
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `inputDeviceUIDs`, else `inputDeviceUID`, else none.
inline std::vector<std::string> configuredInputUIDs(const KorvalinConfig& config) {
    if (config.inputDeviceUIDs) return *config.inputDeviceUIDs;
    if (config.inputDeviceUID) return {*config.inputDeviceUID};
    return {};
}

inline std::optional<AudioDeviceID> resolve(const std::optional<std::string>& uid,
                                            const std::vector<AudioDeviceInfo>& devices) {
    if (!uid) return std::nullopt;
    return findDeviceByUID(*uid, devices);
}

inline std::vector<AudioDeviceInfo> devicesWith(const std::vector<AudioDeviceInfo>& devices,
                                                bool AudioDeviceInfo::*direction) {
    std::vector<AudioDeviceInfo> found;
    std::ranges::copy_if(devices, std::back_inserter(found),
                         [direction](const AudioDeviceInfo& device) { return device.*direction; });
    return found;
}

} // namespace kr
