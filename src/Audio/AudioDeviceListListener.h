#pragma once

#include "Platform/Audio/AudioHardware.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/NotificationCenter.h"
#include "Platform/Queues/Subscription.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kr {

// Calls back on the main queue when the audio devices change: the device
// list, the default input or output, or an input device's format (the
// kInputFormatChangedNotification). A burst of changes calls once, 0.3 s
// after the last.
class AudioDeviceListListener {
public:
    static constexpr std::chrono::milliseconds kDebounce{300};

    AudioDeviceListListener(AudioHardware& hardware, NotificationCenter& center, MainQueue& queue,
                            std::function<void()> onChange);

private:
    struct Debounce;

    std::shared_ptr<Debounce> debounce_;
    std::vector<Subscription> subscriptions_;
};

// Installs a listener on the system's hardware, notification centre and main
// queue for the rest of the process.
void installAudioDeviceListListener(std::function<void()> onChange);

} // namespace kr
